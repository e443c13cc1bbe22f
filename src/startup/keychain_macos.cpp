// The user's default macOS keychain, through the Security framework's
// generic-password calls. Read-only: items are never added, changed or
// deleted here. The frameworks are opened when the first lookup runs
// (macos_security.hpp says why).
#if defined(__APPLE__)

#include <dlfcn.h>

#include <string>
#include <vector>

#include "base/dynamic_library.hpp"
#include "startup/keychain.hpp"
#include "startup/macos_security.hpp"

namespace qel::startup {
namespace macos {
namespace {

// Absolute paths make dlopen load the system's own frameworks; both must open before any symbol is
// bound.
constexpr const char* kSecurity = "/System/Library/Frameworks/Security.framework/Security";
constexpr const char* kCoreFoundation = "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

// The result of the one load attempt: calls are usable only when ok is true, and error holds the
// reason otherwise.
struct Loaded {
  SecurityCalls calls{};
  std::string error;
  bool ok = false;
};

Loaded load() {
  Loaded loaded;
  void* security = dlopen(kSecurity, RTLD_NOW | RTLD_LOCAL);
  void* core = dlopen(kCoreFoundation, RTLD_NOW | RTLD_LOCAL);
  if (!security || !core) {
    // dlerror gives the text of the latest dlopen failure, or null, in which case an empty reason
    // is appended.
    const char* why = dlerror();
    loaded.error = std::string("cannot open the Security framework: ") + (why ? why : "");
    return loaded;
  }
  SecurityCalls& c = loaded.calls;
  // The SecKeychain calls are deprecated but remain the way to read the
  // items that the `security` command-line tool writes.
  loaded.ok = base::bind_symbol(security, "SecKeychainCopyDomainDefault", c.keychain_copy_domain_default) &&
              base::bind_symbol(security, "SecKeychainFindGenericPassword", c.keychain_find_generic_password) &&
              base::bind_symbol(security, "SecKeychainItemFreeContent", c.keychain_item_free_content) &&
              base::bind_symbol(security, "SecCopyErrorMessageString", c.copy_error_message_string) &&
              base::bind_symbol(core, "CFRelease", c.release) &&
              base::bind_symbol(core, "CFStringGetLength", c.string_get_length) &&
              base::bind_symbol(core, "CFStringGetMaximumSizeForEncoding", c.string_get_maximum_size_for_encoding) &&
              base::bind_symbol(core, "CFStringGetCString", c.string_get_c_string);
  if (!loaded.ok) loaded.error = "the Security framework lacks a keychain call";
  return loaded;
}

}  // namespace

const SecurityCalls* security_calls(std::string& error) {
  // The static is initialised once even under concurrent lookups; a failed load is kept as well,
  // so later lookups return the same error without retrying.
  static const Loaded loaded = load();  // once, whichever thread asks first
  error = loaded.error;
  return loaded.ok ? &loaded.calls : nullptr;
}

}  // namespace macos

namespace {

std::string status_text(const macos::SecurityCalls& c, macos::OSStatus status) {
  // This numeric text is the result whenever no message exists or its conversion fails.
  std::string text = "keychain error " + std::to_string(static_cast<long>(status));
  macos::CFStringRef message = c.copy_error_message_string(status, nullptr);
  if (message == nullptr) return text;
  // The buffer is sized for the worst-case UTF-8 size of the message plus one byte for the
  // terminating NUL that CFStringGetCString writes.
  const macos::CFIndex capacity =
      c.string_get_maximum_size_for_encoding(c.string_get_length(message), macos::kCFStringEncodingUTF8) + 1;
  std::vector<char> buffer(static_cast<std::size_t>(capacity));
  if (c.string_get_c_string(message, buffer.data(), capacity, macos::kCFStringEncodingUTF8)) text = buffer.data();
  // The message came from a Copy call, so it is released here whether or not the conversion
  // succeeded.
  c.release(message);
  return text;
}

}  // namespace

std::string_view system_keychain_kind() {
  return "macos";
}

KeychainAnswer system_keychain_find(const std::string& service, const std::string& account) {
  std::string error;
  const macos::SecurityCalls* c = macos::security_calls(error);
  if (!c) return {KeychainAnswer::Status::Failed, error};

  macos::SecKeychainRef keychain = nullptr;
  // The default keychain comes back retained; it is released at the end on every path that reaches
  // the search.
  macos::OSStatus status = c->keychain_copy_domain_default(macos::kSecPreferencesDomainUser, &keychain);
  if (status != macos::errSecSuccess) return {KeychainAnswer::Status::Failed, status_text(*c, status)};

  macos::UInt32 length = 0;
  void* data = nullptr;
  // The explicit lengths mean that service and account need no NUL terminator; the last argument
  // is null because no item reference is wanted.
  status = c->keychain_find_generic_password(keychain, static_cast<macos::UInt32>(service.size()), service.data(),
                                             static_cast<macos::UInt32>(account.size()), account.data(), &length, &data,
                                             nullptr);
  KeychainAnswer answer;
  if (status == macos::errSecSuccess) {
    answer.status = KeychainAnswer::Status::Found;
    // On success the data may still be null, which yields Found with empty text; otherwise it is
    // copied before its buffer is freed.
    if (data != nullptr) {
      answer.text.assign(static_cast<const char*>(data), length);
      c->keychain_item_free_content(nullptr, data);
    }
  } else if (status == macos::errSecItemNotFound) {
    // Item-not-found maps to NotFound, so keychain_lookup reports kKeychainNotFound rather than
    // the store's error text.
    answer = {KeychainAnswer::Status::NotFound, {}};
  } else {
    answer = {KeychainAnswer::Status::Failed, status_text(*c, status)};
  }
  if (keychain != nullptr) c->release(keychain);
  return answer;
}

}  // namespace qel::startup

#endif
