#include "api/trust_generations.hpp"

#include <cstdlib>

namespace qel::api {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Where libcurl looks for trusted certificates when told nothing.
void builtin_trust_locations(const CurlLibrary& curl, std::string& file, std::string& dir) {
  CURL* probe = curl.easy_init();
  if (!probe) return;
  char* value = nullptr;
  if (curl.easy_getinfo(probe, CURLINFO_CAINFO, &value) == CURLE_OK && value) file = value;
  value = nullptr;
  if (curl.easy_getinfo(probe, CURLINFO_CAPATH, &value) == CURLE_OK && value) dir = value;
  curl.easy_cleanup(probe);
}

// Runs for each new TLS connection, after libcurl set up its context: the
// context verifies against the shared store instead of one parsed for it.
CURLcode use_shared_trust(CURL*, void* ssl_ctx, void* user) {
  auto& trust = *static_cast<RequestTrust*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  trust.tls->ctx_set1_cert_store(ctx, trust.store.get());
  trust.tls->ctx_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_RELEASE_BUFFERS, nullptr);
  return CURLE_OK;
}

}  // namespace

TrustGenerations::TrustGenerations() : ca_file_(env_or_empty("SSL_CERT_FILE")), ca_dir_(env_or_empty("SSL_CERT_DIR")) {}

TrustGenerations::~TrustGenerations() {
  if (!curl_) return;
  if (share_) curl_->share_cleanup(share_);
  for (CURLSH* old : retired_) curl_->share_cleanup(old);
}

void TrustGenerations::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<TrustGenerations*>(user)->locks_[data].lock();
}

void TrustGenerations::unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<TrustGenerations*>(user)->locks_[data].unlock();
}

bool TrustGenerations::start(const CurlLibrary& curl) {
  curl_ = &curl;
  share_ = make_share();
  if (!share_) {
    curl_ = nullptr;
    return false;
  }
  // Each variable replaces only its own default, as it did when libcurl
  // was handed them for every request.
  builtin_trust_locations(curl, locations_.file, locations_.dir);
  if (!ca_file_.empty()) locations_.file = ca_file_;
  if (!ca_dir_.empty()) locations_.dir = ca_dir_;
  return true;
}

CURLSH* TrustGenerations::make_share() {
  CURLSH* sh = curl_->share_init();
  if (!sh) return nullptr;
  curl_->share_setopt(sh, CURLSHOPT_LOCKFUNC, lock_share);
  curl_->share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_->share_setopt(sh, CURLSHOPT_USERDATA, this);
  // Connections are not shared this way: libcurl does not support one
  // connection cache used by several threads at once. Each channel keeps
  // its own instead.
  curl_->share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_->share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return sh;
}

bool TrustGenerations::next_generation() {
  CURLSH* fresh = make_share();
  if (!fresh) return false;
  std::lock_guard lock(mutex_);
  retired_.push_back(share_);
  share_ = fresh;
  generation_.fetch_add(1, std::memory_order_release);
  return true;
}

void TrustGenerations::apply(CURL* easy, RequestTrust& trust) {
  const CurlLibrary& curl = *curl_;
  trust.store = store_.current(locations_);
  if (trust.store && curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, use_shared_trust) == CURLE_OK) {
    trust.tls = *tls_library();
    curl.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &trust);
    // Nothing for libcurl to parse: the callback brings the store.
    curl.easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl.easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  } else {
    if (!ca_file_.empty()) curl.easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
    if (!ca_dir_.empty()) curl.easy_setopt(easy, CURLOPT_CAPATH, ca_dir_.c_str());
  }
}

}  // namespace qel::api
