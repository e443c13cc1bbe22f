#pragma once
// Answers of the handshake era (2025-11-25 and earlier): `initialize` and
// the fixed answers to methods that offer nothing.
#include <optional>
#include <string>
#include <string_view>

#include "json/parse.hpp"

namespace qel::mcp {

// The result of `initialize`: our identity, the tools capability, and the
// client's protocol version when it sorts before ours (ours otherwise).
std::string initialize_result(const json::Value& params);
// ... declaring `capabilities_json` (an object) and giving `instructions`.
std::string initialize_result(const json::Value& params, std::string_view capabilities_json,
                              std::string_view instructions);

// The result of a method answered the same way whatever was asked (ping,
// empty prompt and resource lists, an empty completion), or nothing.
std::optional<std::string_view> fixed_legacy_result(std::string_view method);

}  // namespace qel::mcp
