#pragma once
// SHA-256 (FIPS 180-4), for fingerprints that name a caller without its
// token. Small enough to keep here rather than load a crypto library into
// every process for it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel::core {

std::array<std::uint8_t, 32> sha256(std::string_view data);
// The digest in lower-case hex.
std::string sha256_hex(std::string_view data);

}  // namespace qel::core

namespace qel::core {

// HMAC-SHA256 (RFC 2104) of `message` under `key`.
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

// Whether two strings are equal, taking the same time whatever they hold.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace qel::core
