// The seam on macOS. Exists because macOS has no getrandom, no per-thread
// nice value, no pipe resizing and no malloc_trim, names its libcurl
// otherwise, and must never load OpenSSL: the system's unversioned
// libcrypto aborts a process that opens it, so hashing uses CommonCrypto,
// which is part of libSystem. Only libSystem calls are used, so the binary
// links against nothing else and builds without the SDK.
#if defined(__APPLE__)

#include <dlfcn.h>
#include <malloc/malloc.h>
#include <pthread.h>
#include <pthread/qos.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstddef>

#include "base/dynamic_library.hpp"
#include "base/os/os.hpp"
#include "base/os/os_private.hpp"

namespace qel::base::os {

bool random_bytes(std::span<unsigned char> out) {
  // getentropy gives at most 256 bytes a call.
  for (std::size_t done = 0; done < out.size();) {
    std::size_t chunk = out.size() - done < 256 ? out.size() - done : 256;
    if (::getentropy(out.data() + done, chunk) != 0) return false;
    done += chunk;
  }
  return true;
}

void lower_thread_priority() {
  // setpriority() is per process on macOS; a thread's share of the CPU
  // follows its quality-of-service class instead.
  pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
}

void widen_pipe(int, int) {}

void tune_allocator(std::size_t) {}

void release_free_memory() { malloc_zone_pressure_relief(nullptr, 0); }

void* open_curl_library(std::string& error) {
  // The system's libcurl; the second name is Homebrew's, for a build made
  // against it.
  void* handle = open_first({"/usr/lib/libcurl.4.dylib", "libcurl.4.dylib"}, error);
  if (!handle) error = "cannot load /usr/lib/libcurl.4.dylib: " + error;
  return handle;
}

namespace {

// CommonCrypto's calls, looked up in the process: libSystem is always loaded.
struct CommonCrypto {
  unsigned char* (*sha256)(const void* data, unsigned int length, unsigned char* out) = nullptr;
  void (*hmac)(unsigned int algorithm, const void* key, std::size_t key_length, const void* data, std::size_t length,
               void* out) = nullptr;
};

constexpr unsigned int kHmacSha256 = 2;  // kCCHmacAlgSHA256

CommonCrypto common_crypto;

bool cc_sha256(const unsigned char* data, std::size_t length, unsigned char out[32]) {
  // CC_SHA256 takes a 32-bit length.
  if (length > 0xffffffffu) return false;
  return common_crypto.sha256(data, static_cast<unsigned int>(length), out) != nullptr;
}

bool cc_hmac_sha256(const unsigned char* key, std::size_t key_length, const unsigned char* data, std::size_t length,
                    unsigned char out[32]) {
  common_crypto.hmac(kHmacSha256, key, key_length, data, length, out);
  return true;
}

const DigestCalls* load_digest() {
  bool ok = bind_symbol(RTLD_DEFAULT, "CC_SHA256", common_crypto.sha256) &&
            bind_symbol(RTLD_DEFAULT, "CCHmac", common_crypto.hmac);
  static const DigestCalls calls{cc_sha256, cc_hmac_sha256};
  return ok ? &calls : nullptr;
}

}  // namespace

const DigestCalls* digest_calls() {
  static const DigestCalls* loaded = load_digest();
  return loaded;
}

bool shares_openssl_trust_store() { return false; }

}  // namespace qel::base::os

#endif
