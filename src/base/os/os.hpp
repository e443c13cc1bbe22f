#pragma once
// What differs between the systems the server runs on (Linux and macOS),
// behind one small interface, so that the rest of the tree has no #ifdef for
// a system. The shared POSIX parts live in posix.cpp; linux.cpp and macos.cpp
// hold the few calls one system has and the other lacks, each compiled only
// on its own system. The readiness wait of the transfer loop is its own
// piece: readiness.hpp.
#include <cstddef>
#include <span>
#include <string>

namespace qel::base::os {

// Fills `out` from the kernel's random source (getrandom on Linux,
// getentropy on macOS); false when it could not.
bool random_bytes(std::span<unsigned char> out);

// Lets the calling thread yield the CPU to the process's other threads when
// the CPU is short (a nice value of 5 for that thread on Linux, the utility
// quality of service on macOS). Best effort.
void lower_thread_priority();

// Grows the kernel buffer of a pipe the process writes to up to `bytes`
// where the system allows it (Linux); elsewhere the pipe stays as it is
// (macOS grows pipe buffers by itself as data waits in them).
void widen_pipe(int fd, int bytes);

// Sets the allocator up at start-up: blocks of `large_bytes` and more are
// mapped for themselves and given back when freed (glibc); nothing where
// the allocator already does so.
void tune_allocator(std::size_t large_bytes);

// Gives free heap memory back to the system now (malloc_trim on glibc,
// the zones' pressure relief on macOS).
void release_free_memory();

// Opens libcurl, trying its names on this system in order (libcurl.so.4 on
// Linux, /usr/lib/libcurl.4.dylib on macOS); null and `error` set (what to
// install, then the loader's text for the first name) when none opens.
void* open_curl_library(std::string& error);

// SHA-256 and HMAC-SHA256 as the system offers them: OpenSSL 3's libcrypto,
// opened on first use, on Linux; CommonCrypto, part of libSystem and so
// already loaded, on macOS. Null when the system has none.
struct DigestCalls {
  bool (*sha256)(const unsigned char* data, std::size_t length, unsigned char out[32]);
  bool (*hmac_sha256)(const unsigned char* key, std::size_t key_length, const unsigned char* data, std::size_t length,
                      unsigned char out[32]);
};
const DigestCalls* digest_calls();

// Whether libcurl's TLS library can be handed a shared OpenSSL trust store
// on this system. macOS never loads OpenSSL: libcurl there verifies with
// the system's trust settings, and a CA file is passed to it by name.
bool shares_openssl_trust_store();

}  // namespace qel::base::os
