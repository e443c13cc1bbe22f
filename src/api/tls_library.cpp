/*
 * Binds the OpenSSL 3 functions of TlsLibrary from the libssl and libcrypto already in the
 * process. tls_library keeps the result of the first attempt, so later calls get the same pointer
 * or the same error without retrying.
 */
#include "api/tls_library.hpp"

#include "base/dynamic_library.hpp"
#include "base/os/os.hpp"

namespace qel::api {
namespace {

Result<const TlsLibrary*, std::string> load() {
  // Static, so the returned pointer stays valid for the whole process.
  static TlsLibrary lib;
  if (!base::os::shares_openssl_trust_store()) return std::string("libcurl verifies with the system's trust here");
  // RTLD_NOLOAD: only the OpenSSL already in the process (libcurl's) will do.
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!ssl || !crypto) return std::string("libcurl does not use OpenSSL 3");
  // The chain stops at the first symbol that fails to bind, and only the error is returned then.
  bool ok = base::bind_symbol(crypto, "X509_STORE_new", lib.store_new) && base::bind_symbol(crypto, "X509_STORE_free", lib.store_free) &&
            base::bind_symbol(crypto, "X509_STORE_up_ref", lib.store_up_ref) &&
            base::bind_symbol(crypto, "X509_STORE_load_file", lib.store_load_file) &&
            base::bind_symbol(crypto, "X509_STORE_load_path", lib.store_load_path) &&
            base::bind_symbol(crypto, "X509_STORE_set_flags", lib.store_set_flags) &&
            base::bind_symbol(ssl, "SSL_CTX_set1_cert_store", lib.ctx_set1_cert_store) && base::bind_symbol(ssl, "SSL_CTX_ctrl", lib.ctx_ctrl);
  if (!ok) return std::string("OpenSSL lacks a required function");
  return &lib;
}

}  // namespace

Result<const TlsLibrary*, std::string> tls_library() {
  static const Result<const TlsLibrary*, std::string> loaded = load();  // once, whichever thread asks first
  return loaded;
}

}  // namespace qel::api
