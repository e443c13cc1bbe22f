#pragma once
// The few Security and CoreFoundation calls the keychain lookup makes,
// declared here from their documented C signatures instead of through the
// SDK's framework headers, and found in the frameworks at run time: the
// binary then builds and links with no SDK at all (it is cross-built on
// Linux), and links against libSystem alone.
#include <cstdint>
#include <string>

namespace qel::startup::macos {

using OSStatus = std::int32_t;
using UInt32 = std::uint32_t;
using CFIndex = long;
using CFStringEncoding = std::uint32_t;
using CFTypeRef = const void*;
using CFStringRef = const void*;
using SecKeychainRef = void*;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr int kSecPreferencesDomainUser = 0;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

struct SecurityCalls {
  // Security.framework
  OSStatus (*keychain_copy_domain_default)(int domain, SecKeychainRef* keychain);
  OSStatus (*keychain_find_generic_password)(CFTypeRef keychain, UInt32 service_length, const char* service,
                                             UInt32 account_length, const char* account, UInt32* password_length,
                                             void** password, void* item);
  OSStatus (*keychain_item_free_content)(void* attributes, void* data);
  CFStringRef (*copy_error_message_string)(OSStatus status, void* reserved);
  // CoreFoundation.framework
  void (*release)(CFTypeRef object);
  CFIndex (*string_get_length)(CFStringRef text);
  CFIndex (*string_get_maximum_size_for_encoding)(CFIndex length, CFStringEncoding encoding);
  unsigned char (*string_get_c_string)(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding);
};

// The calls, once both frameworks are opened; null with `error` set when
// they cannot be (a system without them, or one that lacks a call).
const SecurityCalls* security_calls(std::string& error);

}  // namespace qel::startup::macos
