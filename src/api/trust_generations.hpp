#pragma once
// The trust store that platform connections are verified against, with the
// DNS and TLS session caches of the store's generation. A new trust store
// starts a new generation: TLS sessions of the old one would resume without
// the new store ever checking the platform's certificate, so they go with
// their connections. Old caches are freed at the end (a handle still in
// flight may point at one).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/curl_library.hpp"
#include "api/trust_store.hpp"

namespace qel::api {

// What one request's TLS connections need from the trust store: held for
// the whole transfer, since libcurl hands it to each new connection.
struct RequestTrust {
  TrustStore::Ref store;
  const TlsLibrary* tls = nullptr;
};

class TrustGenerations {
 public:
  // Reads SSL_CERT_FILE and SSL_CERT_DIR: Debian's libcurl ignores these
  // variables by itself; users behind a corporate CA (and our tests) rely on
  // them.
  TrustGenerations();
  TrustGenerations(const TrustGenerations&) = delete;
  TrustGenerations& operator=(const TrustGenerations&) = delete;
  ~TrustGenerations();

  // Once libcurl is loaded: the first caches, and where the store comes
  // from. False when the caches cannot be made.
  bool start(const CurlLibrary& curl);

  // The caches for a new request and their generation.
  std::pair<CURLSH*, std::uint64_t> current() {
    std::lock_guard lock(mutex_);
    return {share_, generation_.load(std::memory_order_relaxed)};
  }
  // The current generation alone, without the lock: for a channel coming
  // back, which keeps its connection only when it is of this one.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Points the request's handle at the shared trust store, loading it on
  // first use; without one, at the locations for libcurl to load itself.
  void apply(CURL* easy, RequestTrust& trust);

  // Reads the trust store again; true when the new one replaced the old.
  bool reload_store() { return store_.reload(); }
  // After the trust store changed: new caches. False when they could not be
  // made (the old ones stay).
  bool next_generation();
  // Says the new store is in effect (see TrustStore::report_loaded).
  void report_loaded() const { store_.report_loaded(); }
  std::uint64_t loads() const { return store_.loads(); }

 private:
  CURLSH* make_share();
  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock_share(CURL*, curl_lock_data data, void* user);

  const CurlLibrary* curl_ = nullptr;
  std::string ca_file_;  // SSL_CERT_FILE
  std::string ca_dir_;   // SSL_CERT_DIR
  // Where the trust store comes from: the variables above, or where libcurl
  // would look by itself.
  TrustStore::Locations locations_;
  TrustStore store_;

  std::mutex locks_[CURL_LOCK_DATA_LAST];
  std::mutex mutex_;
  CURLSH* share_ = nullptr;
  std::atomic<std::uint64_t> generation_{0};
  std::vector<CURLSH*> retired_;
};

}  // namespace qel::api
