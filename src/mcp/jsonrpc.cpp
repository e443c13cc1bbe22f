/*
 * Parses one JSON-RPC 2.0 text into a Message, sorting it into request, notification or response,
 * and builds reply lines by string concatenation. An id is kept as JSON text from id_text, so
 * result_line and error_line paste it back unchanged, and a caller can pass "null" for a message
 * that had none. A wrong or missing "jsonrpc" version, a non-string method, params that are
 * neither object nor null, or an unusable id make parse_message return nothing.
 */
#include "mcp/jsonrpc.hpp"

#include <limits>

#include "json/write.hpp"

namespace qel::mcp {

// Renders the id as the JSON text it will be echoed as: "a" becomes "\"a\"" and 42 becomes "42".
// An unsigned value above the int64 maximum, such as 2^63, gives nothing, as do floats, booleans,
// null, arrays and objects, so parse_message rejects such a message.
std::optional<std::string> id_text(const json::Value& id) {
  if (id.is_string()) return json::quote_string(id.get_ref<const std::string&>());
  if (id.is_number_integer() && !id.is_number_unsigned()) return std::to_string(id.get<std::int64_t>());
  if (id.is_number_unsigned() &&
      id.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::to_string(id.get<std::uint64_t>());
  }
  return std::nullopt;
}

// Gives nullptr when params is absent, null or lacks the key; the pointer goes into this Message's
// params and is valid only while the Message lives.
const json::Value* Message::param(std::string_view key) const {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<Message> parse_message(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // Members are moved out of the tree, never copied: params can be most of
  // a large body.
  json::Value& v = *parsed;
  auto version = v.find("jsonrpc");
  // A missing, non-string or different "jsonrpc" value fails this comparison and makes the whole
  // message unparsable.
  if (version == v.end() || *version != "2.0") return std::nullopt;

  Message message;
  auto id = v.find("id");
  auto method = v.find("method");
  // A method member decides the kind, so a message carrying both method and result is read as a
  // request or notification.
  if (method != v.end()) {
    if (!method->is_string()) return std::nullopt;
    message.method = method->get<std::string>();
    auto params = v.find("params");
    if (params != v.end()) {
      // A null params is moved in as null, and param() then answers nullptr for every key.
      if (!params->is_object() && !params->is_null()) return std::nullopt;
      message.params = std::move(*params);
    }
    if (id == v.end()) {
      message.kind = Message::Kind::Notification;
      return message;
    }
    auto text = id_text(*id);
    if (!text) return std::nullopt;
    message.kind = Message::Kind::Request;
    message.id = std::move(*text);
    return message;
  }
  // A response needs an id and at least one of result or error; only result is kept, and an error
  // member is not stored.
  if (id != v.end() && (v.contains("result") || v.contains("error"))) {
    auto text = id_text(*id);
    if (!text) return std::nullopt;
    message.kind = Message::Kind::Response;
    message.id = std::move(*text);
    if (auto result = v.find("result"); result != v.end()) message.result = std::move(*result);
    return message;
  }
  return std::nullopt;
}

// Both arguments are pasted in unchecked: id must already be JSON text from id_text or "null", and
// result_json must be a complete JSON value.
std::string result_line(std::string_view id, std::string_view result_json) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"result":)";
  out += result_json;
  out += '}';
  return out;
}

// Passes empty data, so the error object gets no "data" member.
std::string error_line(std::string_view id, int code, std::string_view message) {
  return error_line(id, code, message, {});
}

std::string error_line(std::string_view id, int code, std::string_view message, std::string_view data_json) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  json::write_string(out, message);
  if (!data_json.empty()) {
    out += R"(,"data":)";
    out += data_json;
  }
  out += "}}";
  return out;
}

}  // namespace qel::mcp
