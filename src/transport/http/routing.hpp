#pragma once
// What to do with a request, decided from its head alone: which endpoint it
// is for, or the refusal it gets (Host and Origin checks for every path, the
// caller's token before the method, the size and type of a body). Plain
// functions of the parsed head and the server's settings, so every decision
// can be tested from tables of header sets without a socket; the connection
// only moves bytes and hands bodies to workers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::transport::http {

// A request line and its header fields, as they arrived.
struct RequestHead {
  std::string method;  // "GET", as sent
  std::string target;  // "/mcp?x=1", as sent
  std::vector<std::pair<std::string, std::string>> fields;  // names in lower case, in order
  std::optional<std::uint64_t> content_length;              // nothing for chunked or no body
  int version = 11;                                         // 10 for HTTP/1.0

  // The target without its query.
  std::string_view path() const;
  std::size_t count(std::string_view lower_name) const;
  // The first value of a field, or nothing.
  std::optional<std::string_view> get(std::string_view lower_name) const;
};

// The settings the decisions depend on.
struct RoutePolicy {
  bool loopback = true;  // the listener is on a loopback address
  const std::vector<std::string>* allowed_hosts = nullptr;
  const std::vector<std::string>* allowed_origins = nullptr;
  bool local_token = false;  // a request without Authorization uses the start-up token
  // The OAuth authorization servers to publish; none: no resource metadata.
  const std::vector<std::string>* authorization_servers = nullptr;
  std::size_t max_body_bytes = 0;
  // Past the drain delay: MCP requests get a 503 before any work.
  bool refuse_new_work = false;
  // "http", or "https" when a trusted proxy said the client used TLS: the
  // scheme of the URLs we publish.
  std::string_view scheme = "http";
  // The peer is a trusted proxy: its X-Forwarded-Host names the host the
  // client addressed.
  bool trusted_peer = false;
  // --public-url ("https://mcp.example.com"): the origin of every URL we
  // publish, whatever the request says. Empty: taken from the request.
  std::string_view public_url;
};

// A whole answer, before it is written out.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;  // besides Content-Type/Length and Connection
  std::string content_type;
  std::string body;
};

enum class Endpoint { Refused, Health, Ready, Metrics, ResourceMetadata, Preflight, Mcp };

struct Route {
  Endpoint endpoint = Endpoint::Refused;
  Reply refusal;               // for Endpoint::Refused
  std::string allowed_origin;  // an Origin to name in the CORS headers, if any
  // For Endpoint::Mcp: the caller's bearer token, or nothing to use the
  // start-up token.
  std::optional<std::string> token;
};

Route route_request(const RequestHead& head, const RoutePolicy& policy);

// An absolute-form request line ("POST http://host:8080/mcp HTTP/1.1", RFC
// 9112 §3.2.2): the target becomes its path and query, and its authority
// replaces every Host field, as a server must do. Other targets are left
// alone.
void adopt_absolute_form(RequestHead& head);

// The origin ("https://mcp.example.com") of the URLs we publish: the
// --public-url, else what a trusted proxy says the client addressed
// (X-Forwarded-Proto, X-Forwarded-Host), else the request's own Host.
std::string published_origin(const RequestHead& head, const RoutePolicy& policy);

// Whose share of the body budget a request counts against: the client that
// a trusted proxy names last in X-Forwarded-For (the address it saw
// itself), else the peer.
std::string budget_peer(const RequestHead& head, bool trusted_peer, std::string_view peer);

// A --public-url as the origin it names ("https://host[:port]", no path,
// query or user part); nothing when it is not one.
std::optional<std::string> parse_public_url(std::string_view url);

// The value of WWW-Authenticate: "Bearer", then `error` (when not empty) and
// the resource metadata URL (when authorization servers are named).
std::string www_authenticate(const RequestHead& head, const RoutePolicy& policy, std::string_view error = {});

// The RFC 9728 metadata document asked for: at the root well-known path it
// describes the origin itself, at the path-inserted one the MCP endpoint
// (its `resource` is the URL the well-known path was made from, §3.3).
std::string resource_metadata_json(const RequestHead& head, const RoutePolicy& policy);

// A JSON-RPC error for a request refused before it had an id to answer:
// `"id":null`, as JSON-RPC 2.0 asks, so that clients read it as a response.
std::string error_without_id(int code, std::string_view message);

// An answer with a JSON-RPC error body; 503 and 405 get their extra fields.
Reply refusal_reply(int status, int code, std::string_view message);

// The status line and header fields of `reply` (the body goes out after
// them, or not at all for a HEAD request).
std::string serialize_head(const Reply& reply, bool keep_alive, bool http10);

// ---- event streams ------------------------------------------------------
// A call that reports progress may answer as a stream of server-sent events:
// its notifications first, then its result, each a `message` event, in one
// chunked 200 answer.

// The request's Accept names text/event-stream (without q=0).
bool accepts_event_stream(const RequestHead& head);

// The head of such an answer; `fields` are extra fields (CORS).
std::string event_stream_head(const std::vector<std::pair<std::string, std::string>>& fields, bool keep_alive);

// One JSON-RPC message (a line without line feeds) as a chunk holding one
// event; with `last`, the chunk that ends the body follows it.
std::string event_chunk(std::string_view message, bool last);

}  // namespace qel::transport::http
