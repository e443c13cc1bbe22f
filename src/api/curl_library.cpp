/*
 * Loads libcurl at run time, binds each libcurl function the request code uses into one static
 * table, and runs libcurl's global initialisation. curl_library keeps the outcome of the first
 * load in a function-local static. Every caller, on any thread, then gets the same table pointer
 * or the same error text, and a failed load is not tried again.
 */
#include "api/curl_library.hpp"

#include "base/dynamic_library.hpp"
#include "base/os/os.hpp"

namespace qel::api {
namespace {

// The table is static so the pointer returned outlives this call. It is handed out only after
// every symbol binds and global initialisation succeeds.
Result<const CurlLibrary*, std::string> load() {
  static CurlLibrary lib;
  std::string error;
  void* handle = base::os::open_curl_library(error);
  // A null handle means the library could not be opened. The result is then whatever text
  // open_curl_library left in error.
  if (!handle) return error;
  // The && chain stops at the first symbol that fails to bind, leaving later entries unset, so the
  // whole table is refused.
  bool ok = base::bind_symbol(handle, "curl_global_init", lib.global_init) && base::bind_symbol(handle, "curl_easy_init", lib.easy_init) &&
            base::bind_symbol(handle, "curl_easy_setopt", lib.easy_setopt) &&
            base::bind_symbol(handle, "curl_easy_perform", lib.easy_perform) &&
            base::bind_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
            base::bind_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
            base::bind_symbol(handle, "curl_easy_reset", lib.easy_reset) &&
            base::bind_symbol(handle, "curl_easy_strerror", lib.easy_strerror) &&
            base::bind_symbol(handle, "curl_slist_append", lib.slist_append) &&
            base::bind_symbol(handle, "curl_slist_free_all", lib.slist_free_all) &&
            base::bind_symbol(handle, "curl_share_init", lib.share_init) &&
            base::bind_symbol(handle, "curl_share_setopt", lib.share_setopt) &&
            base::bind_symbol(handle, "curl_share_cleanup", lib.share_cleanup) &&
            base::bind_symbol(handle, "curl_multi_init", lib.multi_init) &&
            base::bind_symbol(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
            base::bind_symbol(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
            base::bind_symbol(handle, "curl_multi_perform", lib.multi_perform) &&
            base::bind_symbol(handle, "curl_multi_poll", lib.multi_poll) &&
            base::bind_symbol(handle, "curl_multi_wakeup", lib.multi_wakeup) &&
            base::bind_symbol(handle, "curl_multi_info_read", lib.multi_info_read) &&
            base::bind_symbol(handle, "curl_multi_cleanup", lib.multi_cleanup) &&
            base::bind_symbol(handle, "curl_multi_setopt", lib.multi_setopt) &&
            base::bind_symbol(handle, "curl_multi_socket_action", lib.multi_socket_action);
  if (!ok) return std::string("libcurl lacks a required function");
  // Global init runs exactly once, because load only runs through the static in curl_library. It
  // comes before any easy, share or multi handle is made.
  CURLcode init = lib.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return std::string("libcurl initialisation failed: ") + lib.easy_strerror(init);
  return &lib;
}

}  // namespace

Result<const CurlLibrary*, std::string> curl_library() {
  static const Result<const CurlLibrary*, std::string> loaded = load();  // once, whichever thread asks first
  return loaded;
}

}  // namespace qel::api
