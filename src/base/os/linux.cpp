// The seam on Linux (glibc): the calls macOS lacks or spells otherwise.
#if defined(__linux__)

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/dynamic_library.hpp"
#include "base/os/os.hpp"
#include "base/os/os_private.hpp"

namespace qel::base::os {

bool random_bytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void lower_thread_priority() {
  // On Linux a thread is a task of its own: PRIO_PROCESS with its id sets
  // that thread's nice value alone.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
}

void widen_pipe(int fd, int bytes) {
  // Linux lets a process grow a pipe up to fs.pipe-max-size (1 MiB by
  // default) and allocates the pages only as data fills them. Refusal (a
  // user over the soft limit of pipe pages) leaves the pipe as it was.
  if (::fcntl(fd, F_GETPIPE_SZ) < bytes) ::fcntl(fd, F_SETPIPE_SZ, bytes);
}

void tune_allocator([[maybe_unused]] std::size_t large_bytes) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_bytes));
  // The trim threshold stays at its default (128 KiB): the arenas of worker
  // threads give free memory at their top back as it is freed. malloc_trim
  // cannot do that for them later (it trims only the main arena's top), so a
  // larger threshold left about 2 MB in every thread arena after a burst,
  // for no CPU gain that the benchmark could measure.
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void* open_curl_library(std::string& error) {
  // The versioned name is the run-time library; the bare name exists only
  // with the development files. The error names the first, and the package
  // that ships it, since that is what a user can install.
  void* handle = open_first({"libcurl.so.4", "libcurl.so"}, error);
  if (!handle) error = "cannot load libcurl.so.4 (on Debian and Ubuntu, install the package libcurl4): " + error;
  return handle;
}

namespace {

struct Libcrypto {
  unsigned char* (*sha256)(const unsigned char* data, std::size_t length, unsigned char* out) = nullptr;
  const void* (*evp_sha256)() = nullptr;
  unsigned char* (*hmac)(const void* md, const void* key, int key_length, const unsigned char* data,
                         std::size_t length, unsigned char* out, unsigned int* out_length) = nullptr;
};

Libcrypto libcrypto;

bool openssl_sha256(const unsigned char* data, std::size_t length, unsigned char out[32]) {
  return libcrypto.sha256(data, length, out) != nullptr;
}

bool openssl_hmac_sha256(const unsigned char* key, std::size_t key_length, const unsigned char* data, std::size_t length,
                         unsigned char out[32]) {
  unsigned int written = 0;
  return libcrypto.hmac(libcrypto.evp_sha256(), key, static_cast<int>(key_length), data, length, out, &written) != nullptr &&
         written == 32;
}

const DigestCalls* load_digest() {
  std::string error;
  void* library = open_first({"libcrypto.so.3"}, error);
  if (!library) return nullptr;
  bool ok = bind_symbol(library, "SHA256", libcrypto.sha256) && bind_symbol(library, "EVP_sha256", libcrypto.evp_sha256) &&
            bind_symbol(library, "HMAC", libcrypto.hmac);
  static const DigestCalls calls{openssl_sha256, openssl_hmac_sha256};
  return ok ? &calls : nullptr;
}

}  // namespace

const DigestCalls* digest_calls() {
  static const DigestCalls* loaded = load_digest();  // once, whichever thread asks first
  return loaded;
}

bool shares_openssl_trust_store() { return true; }

}  // namespace qel::base::os

#endif
