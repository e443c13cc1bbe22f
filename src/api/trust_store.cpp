#include "api/trust_store.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace qel::api {

TrustStore::Ref& TrustStore::Ref::operator=(Ref&& other) noexcept {
  if (this != &other) {
    reset();
    tls_ = other.tls_;
    store_ = other.store_;
    other.store_ = nullptr;
  }
  return *this;
}

void TrustStore::Ref::reset() {
  if (store_) tls_->store_free(store_);
  store_ = nullptr;
}

TrustStore::~TrustStore() {
  if (store_) tls_->store_free(store_);
}

X509_STORE* TrustStore::load(const TlsLibrary& tls, const Locations& where) {
  X509_STORE* store = tls.store_new();
  if (!store) return nullptr;
  // The same rules libcurl applies to the store it would build: prefer the
  // trusted certificates when building a chain (servers sometimes still send
  // retired intermediates), and accept a chain that ends at any certificate
  // of the store, not only at a self-signed root.
  tls.store_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  bool file_ok = where.file.empty() || tls.store_load_file(store, where.file.c_str()) == 1;
  // A folder is only indexed here; its certificates are read when a chain
  // needs them.
  bool dir_ok = where.dir.empty() || tls.store_load_path(store, where.dir.c_str()) == 1;
  if (!file_ok || !dir_ok || (where.file.empty() && where.dir.empty())) {
    tls.store_free(store);
    return nullptr;
  }
  ++loads_;
  return store;
}

void TrustStore::report_loaded() const {
  std::lock_guard lock(mutex_);
  log_loaded();
}

void TrustStore::log_loaded() const {
  log::info("qel_api::tls", fmt::format("trust store loaded from {}{}{}", where_.file.empty() ? "" : where_.file,
                                        !where_.file.empty() && !where_.dir.empty() ? " and " : "",
                                        where_.dir.empty() ? "" : where_.dir));
}

TrustStore::Ref TrustStore::current(const Locations& where) {
  std::lock_guard lock(mutex_);
  if (!tried_) {
    tried_ = true;
    where_ = where;
    auto tls = tls_library();
    if (tls) {
      tls_ = *tls;
      store_ = load(*tls_, where_);
      // The first store is in effect as soon as it is made.
      if (store_) log_loaded();
    }
  }
  if (!store_) return {};
  tls_->store_up_ref(store_);
  return Ref(tls_, store_);
}

bool TrustStore::reload() {
  std::lock_guard lock(mutex_);
  if (!tls_) return false;
  X509_STORE* fresh = load(*tls_, where_);
  if (!fresh) {
    log::warn("qel_api::tls", "could not read the trust store again; connections keep the one loaded before");
    return false;
  }
  if (store_) tls_->store_free(store_);
  store_ = fresh;
  return true;
}

std::uint64_t TrustStore::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

}  // namespace qel::api
