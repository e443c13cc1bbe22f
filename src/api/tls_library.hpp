#pragma once
// The few OpenSSL functions that let every platform connection share one
// trust store. They are looked up in the OpenSSL that libcurl itself has
// loaded, never loaded on their own: the binary does not link OpenSSL (it
// would cost start-up time and memory before any request), and a libcurl
// built on another TLS library simply goes without the shared store.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "base/result.hpp"

namespace qel::api {

struct TlsLibrary {
  X509_STORE* (*store_new)();
  void (*store_free)(X509_STORE* store);
  int (*store_up_ref)(X509_STORE* store);
  int (*store_load_file)(X509_STORE* store, const char* file);
  int (*store_load_path)(X509_STORE* store, const char* path);
  int (*store_set_flags)(X509_STORE* store, unsigned long flags);
  void (*ctx_set1_cert_store)(SSL_CTX* ctx, X509_STORE* store);
  long (*ctx_ctrl)(SSL_CTX* ctx, int command, long larg, void* parg);
};

// The functions, once libcurl is loaded and linked against OpenSSL 3; an
// error otherwise (the caller then leaves the trust store to libcurl).
Result<const TlsLibrary*, std::string> tls_library();

}  // namespace qel::api
