#pragma once
// SHA-256 and HMAC-SHA256 from the system (OpenSSL's libcrypto, opened on
// first use like libcurl, on Linux; CommonCrypto on macOS: see
// base/os/os.hpp), so start-up stays free of it: fingerprints that
// name a caller without its token, and integrity tags on state handed to a
// client. Nothing is computed by hand here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::base {

using Digest = std::array<std::uint8_t, 32>;

// The digest, or nothing when the system's hashing cannot be had (callers fail
// closed: no fingerprint, no accepted tag).
std::optional<Digest> sha256(std::string_view data);
// The digest in lower-case hex; empty when it cannot be computed.
std::string sha256_hex(std::string_view data);

// HMAC-SHA256 (RFC 2104) of `message` under `key`.
std::optional<Digest> hmac_sha256(std::string_view key, std::string_view message);

// Whether two strings are equal, taking the same time whatever they hold.
bool same_secret(std::string_view a, std::string_view b);

// Lower-case hex of bytes.
std::string to_hex(const Digest& digest);

}  // namespace qel::base
