#pragma once
// The checks an HTTP request to the MCP endpoint must pass, as plain
// functions of header values and the decoded message, so they can be tested
// and fuzzed without a socket.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/jsonrpc.hpp"

namespace qel::transport::http {

using namespace qel::mcp;

// "[HOST:]PORT": HOST defaults to 127.0.0.1; an IPv6 host is written in
// brackets. Nothing when the text has no valid port.
struct ListenAddress {
  std::string host;
  unsigned short port = 0;
};
std::optional<ListenAddress> parse_listen_address(std::string_view text);

// A Host header naming this machine's loopback interface (localhost,
// 127.0.0.1 or [::1]) or one of `allowed` names, with or without a port.
bool host_allowed(std::string_view host_header, const std::vector<std::string>& allowed);

// An Origin allowed to call the endpoint: on a loopback listener any port of
// http(s)://localhost, 127.0.0.1 and [::1]; and, anywhere, the origins the
// operator listed (exactly, or "*" for any).
bool origin_allowed(std::string_view origin, bool loopback_listener, const std::vector<std::string>& allowed);

// application/json, parameters (charset) allowed, case-insensitive.
bool is_json_content_type(std::string_view content_type);

// The token of "Bearer <token>" (scheme case-insensitive), or nothing when
// the header has another form or an empty token.
std::optional<std::string> bearer_token(std::string_view authorization);

// A header value as the client meant it: plain visible ASCII, or the
// "=?base64?...?=" form decoded. Nothing when the value is malformed
// (control or non-ASCII bytes, bad base64).
std::optional<std::string> decode_header_value(std::string_view raw);

// The MCP headers of a request (absent ones are nothing).
struct McpHeaders {
  std::optional<std::string> protocol_version;
  std::optional<std::string> method;
  std::optional<std::string> name;
};

// How the endpoint must treat a request, or why it refuses it.
struct Verdict {
  bool modern = false;  // serve it as a stateless-revision request
  // Set when refused: the HTTP status and the JSON-RPC error to answer with.
  int status = 0;
  int code = 0;
  std::string message;
  std::string data_json;  // the error's data member, if any
};

// Decides the era of a request and checks its headers against its body:
//  - modern when the MCP-Protocol-Version header or the body's _meta names
//    2026-07-28 (or _meta names any version: then an unsupported one is an
//    error of that revision); its MCP-Protocol-Version, Mcp-Method and, for
//    tools/call, Mcp-Name headers must be present and match the body
//    (-32020, 400);
//  - otherwise the handshake era: a missing MCP-Protocol-Version header is
//    taken as an old client, a version we do not speak is refused (-32022,
//    400).
// Notifications and responses need no headers.
Verdict judge_request(const McpHeaders& headers, const Message& message);

}  // namespace qel::transport::http
