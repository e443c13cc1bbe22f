#pragma once
// The certificates that platform connections are verified against, parsed
// once per process and shared by every connection. Left to itself, libcurl
// parses the CA bundle again for each connection cache, and every request
// channel has a cache of its own: with a system bundle of ~150 certificates
// that is tens of milliseconds of CPU for each new connection of a burst.
//
// The store is loaded on the first connection (not at start-up, which stays
// free of TLS work), and again on reload() when the operator has rotated
// certificates: connections opened afterwards use the new store, those
// already open keep the one they were verified with.
#include <cstdint>
#include <mutex>
#include <string>

#include "api/tls_library.hpp"

namespace qel::api {

class TrustStore {
 public:
  // A certificate bundle and a hashed certificate folder; either may be empty.
  struct Locations {
    std::string file;
    std::string dir;
  };

  // A counted reference to one loaded store; empty when there is none.
  class Ref {
   public:
    Ref() = default;
    Ref(const TlsLibrary* tls, X509_STORE* store) : tls_(tls), store_(store) {}
    Ref(Ref&& other) noexcept : tls_(other.tls_), store_(other.store_) { other.store_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    X509_STORE* get() const { return store_; }
    explicit operator bool() const { return store_ != nullptr; }

   private:
    void reset();
    const TlsLibrary* tls_ = nullptr;
    X509_STORE* store_ = nullptr;
  };

  TrustStore() = default;
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;
  ~TrustStore();

  // The store for a new connection, loading it from `where` the first time.
  // Empty when OpenSSL is not at hand or the bundle cannot be read: the
  // caller then lets libcurl load the locations itself, which reports the
  // problem in its usual words.
  Ref current(const Locations& where);

  // Parses the locations of the first load again; true when the new store
  // replaced the old one. A bundle that cannot be read leaves the old store.
  // The caller says so with report_loaded() once the new store is in effect
  // (pooled connections of the old one retired), not before.
  bool reload();
  void report_loaded() const;

  // How many times a bundle was parsed (for the operator's log and tests).
  std::uint64_t loads() const;

 private:
  X509_STORE* load(const TlsLibrary& tls, const Locations& where);
  void log_loaded() const;  // with mutex_ held

  mutable std::mutex mutex_;
  bool tried_ = false;
  Locations where_;
  const TlsLibrary* tls_ = nullptr;
  X509_STORE* store_ = nullptr;
  std::uint64_t loads_ = 0;
};

}  // namespace qel::api
