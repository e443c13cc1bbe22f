#pragma once
// JSON-RPC 2.0 messages as they arrive on one line, and the lines we answer with.
#include <optional>
#include <string>
#include <string_view>

#include "json/parse.hpp"

namespace qel::mcp {

struct Message {
  enum class Kind { Request, Notification, Response };
  Kind kind = Kind::Request;
  std::string id;  // the request id as JSON text (a number or a string), echoed verbatim
  std::string method;
  json::Value params;  // null when absent
  // A response's result; null for an error response.
  json::Value result;

  // params[key], or nullptr when params is no object or lacks the key.
  const json::Value* param(std::string_view key) const;
};

// Nothing when the line is not a JSON-RPC 2.0 message (bad JSON, a batch, a
// wrong `jsonrpc`, an id that is neither an integer nor a string, ...).
std::optional<Message> parse_message(std::string_view line);

// A request id as the JSON text we echo (see Message::id), or nothing when
// the value cannot be an id.
std::optional<std::string> id_text(const json::Value& id);

std::string result_line(std::string_view id, std::string_view result_json);
std::string error_line(std::string_view id, int code, std::string_view message);
// With a `data` member, given as JSON text.
std::string error_line(std::string_view id, int code, std::string_view message, std::string_view data_json);

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
// The handshake revision's resource-not-found code; the stateless one
// answers -32602 instead.
inline constexpr int kLegacyResourceNotFound = -32002;
inline constexpr int kInternalError = -32603;
inline constexpr int kHeaderMismatch = -32020;
inline constexpr int kUnsupportedProtocolVersion = -32022;

}  // namespace qel::mcp
