/*
 * Wraps the system digest calls from os::digest_calls(). sha256 and hmac_sha256 return nothing
 * when those calls are missing or fail, and sha256_hex turns that into an empty string.
 * same_secret compares without stopping at the first difference.
 */
#include "base/digest.hpp"

#include <cstddef>

#include "base/os/os.hpp"

namespace qel::base {
namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<Digest> sha256(std::string_view data) {
  const os::DigestCalls* calls = os::digest_calls();
  if (!calls) return std::nullopt;
  Digest out{};
  // out is returned only when the call succeeds.
  if (!calls->sha256(bytes(data), data.size(), out.data())) return std::nullopt;
  return out;
}

// Each byte becomes two characters, high nibble first: 0x3c gives "3c".
std::string to_hex(const Digest& digest) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (auto b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  auto digest = sha256(data);
  // An empty string means no digest, so callers cannot tell it apart from a failure by any other
  // sign.
  return digest ? to_hex(*digest) : std::string();
}

std::optional<Digest> hmac_sha256(std::string_view key, std::string_view message) {
  const os::DigestCalls* calls = os::digest_calls();
  if (!calls) return std::nullopt;
  Digest out{};
  if (!calls->hmac_sha256(bytes(key), key.size(), bytes(message), message.size(), out.data())) return std::nullopt;
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so the time taken reveals only whether the lengths match.
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the first difference: the time taken
  // says nothing about where the strings differ.
  volatile unsigned char diff = 0;
  // Any differing bit stays set in diff. volatile keeps the loop from being cut short.
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace qel::base
