#pragma once
// The stateless era (2026-07-28): how a request shows it belongs to it, the
// checks of its `_meta`, and the envelope every result carries (resultType,
// our identity, caching hints).
#include <optional>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.hpp"

namespace qel::mcp {

// How long a client may keep our tool list and discovery answer. Both only
// change when the operator restarts the server with other options or another
// version; an hour spares clients the refetch, and a client holding a stale
// list learns of it from a "tool not found" answer and may refetch then.
inline constexpr long kListTtlMs = 3'600'000;

// The member `key` of params._meta, or nullptr when it is absent or null.
const json::Value* meta_field(const Message& m, std::string_view key);

// True for the handshake-era versions we speak (a client of one of them may
// name it in a transport header).
bool is_legacy_version(std::string_view version);

// The `data` of an "Unsupported protocol version" error: what we speak and
// what was asked for.
std::string unsupported_version_data(std::string_view requested);

// True when params._meta names a protocol version, whatever it is.
bool names_protocol_version(const Message& m);

// What is wrong with a modern request's version or `_meta`, as the error line
// to answer with (-32022 for a version we do not speak, -32602 for a missing
// required field), or nothing when it can be served.
std::optional<std::string> envelope_error(const Message& m, int& code);

// The result of server/discover.
std::string discover_result();
// ... with what is offered (`capabilities_json`, an object) and the
// instructions for this caller; `private_to_caller` when its own headers
// narrowed either.
std::string discover_result(std::string_view capabilities_json, std::string_view instructions,
                            bool private_to_caller);

// How long a client may keep a result, and whether only its caller may.
struct CacheHint {
  long ttl_ms = kListTtlMs;
  bool private_to_caller = false;
};
// A complete result of this revision: `members` (JSON members without
// braces), the caching hints when given, and who answered.
std::string modern_result(std::string_view members, const CacheHint* cache);

// The result body of tools/list: `tools_json` is the array of tool entries.
std::string modern_list_result(std::string_view tools_json, bool private_to_caller);
// What follows the members of a call result: its type and who answered.
std::string_view modern_result_tail();
// The same for a result that asks the client for input first.
std::string_view modern_input_required_tail();

}  // namespace qel::mcp
