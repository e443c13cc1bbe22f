#include "transport/http/routing.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text.hpp"
#include "json/write.hpp"
#include "transport/http/request_checks.hpp"
#include "mcp/jsonrpc.hpp"

namespace qel::transport::http {

using namespace qel::mcp;
namespace {

constexpr std::string_view kEndpointPath = "/mcp";
constexpr std::string_view kMetadataPath = "/.well-known/oauth-protected-resource";
constexpr std::string_view kNoAuthorizationServer =
    "This server is no OAuth authorization server and registers no clients: send your platform token as "
    "Authorization: Bearer <token> (set the header in the client's configuration for this server)";

bool is_get_or_head(std::string_view method) { return method == "GET" || method == "HEAD"; }

Route refused(Reply reply, std::string allowed_origin = {}) {
  Route r;
  r.endpoint = Endpoint::Refused;
  r.refusal = std::move(reply);
  r.allowed_origin = std::move(allowed_origin);
  return r;
}

Reply unauthorized(const RequestHead& head, const RoutePolicy& policy, std::string_view message,
                   std::string_view error) {
  Reply reply = refusal_reply(401, kInvalidRequest, message);
  reply.fields.emplace_back("WWW-Authenticate", www_authenticate(head, policy, error));
  return reply;
}

Reply method_not_allowed(std::string_view allow) {
  Reply reply = refusal_reply(405, kInvalidRequest, std::string("Method not allowed: use ") +
                                                        (allow.starts_with("GET") ? "GET" : "POST"));
  reply.fields.emplace_back("Allow", std::string(allow));
  return reply;
}

// The authority the client addressed, for the URLs we publish.
std::string_view host_of(const RequestHead& head) {
  auto host = head.get("host");
  return host ? *host : std::string_view("localhost");
}

// A host[:port] fit to stand in a URL we publish and in a quoted challenge
// parameter: letters, digits and the few marks of names, IPv4 and
// bracketed IPv6 addresses.
bool plain_authority(std::string_view authority) {
  return !authority.empty() && authority.size() <= 255 && std::all_of(authority.begin(), authority.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' ||
           c == '_';
  });
}

bool starts_with_letters(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The discovery and registration paths of an OAuth authorization server.
// This server is none (callers bring a platform token), but OAuth-capable
// clients look there first and show whatever comes back.
bool is_authorization_server_path(std::string_view path) {
  for (std::string_view prefix : {"/.well-known/oauth-authorization-server", "/.well-known/openid-configuration"}) {
    if (path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/')) return true;
  }
  return path == "/register" || path == "/authorize" || path == "/token" ||
         path == "/mcp/.well-known/openid-configuration";
}

std::string_view reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 499: return "Client Closed Request";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace

std::string_view RequestHead::path() const {
  std::string_view t(target);
  return t.substr(0, t.find('?'));
}

std::size_t RequestHead::count(std::string_view lower_name) const {
  return static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == lower_name; }));
}

std::optional<std::string_view> RequestHead::get(std::string_view lower_name) const {
  for (const auto& [name, value] : fields) {
    if (name == lower_name) return std::string_view(value);
  }
  return std::nullopt;
}

std::string error_without_id(int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":null,"error":{"code":)" + std::to_string(code) + R"(,"message":)";
  json::write_string(out, message);
  out += "}}";
  return out;
}

Reply refusal_reply(int status, int code, std::string_view message) {
  Reply reply;
  reply.status = status;
  reply.content_type = "application/json";
  reply.body = error_without_id(code, message);
  if (status == 503) reply.fields.emplace_back("Retry-After", "1");
  if (status == 405) reply.fields.emplace_back("Allow", "POST, OPTIONS");
  return reply;
}

std::string budget_peer(const RequestHead& head, bool trusted_peer, std::string_view peer) {
  if (trusted_peer) {
    std::string_view last;
    for (const auto& [name, value] : head.fields) {
      if (name != "x-forwarded-for") continue;
      std::string_view v(value);
      last = base::trim(v.substr(v.rfind(',') == std::string_view::npos ? 0 : v.rfind(',') + 1));
    }
    if (!last.empty()) return std::string(last);
  }
  return std::string(peer);
}

std::string published_origin(const RequestHead& head, const RoutePolicy& policy) {
  if (!policy.public_url.empty()) return std::string(policy.public_url);
  std::string_view host = host_of(head);
  if (policy.trusted_peer) {
    if (auto forwarded = head.get("x-forwarded-host")) {
      // A proxy that appends to the field leaves a list: the first is the
      // name the client used.
      std::string_view first = base::trim(forwarded->substr(0, forwarded->find(',')));
      if (plain_authority(first)) host = first;
    }
  }
  // The Host value passed the Host check (or the listener is public, where
  // it names what the client asked for); what could break out of a URL or
  // a quoted parameter is dropped.
  std::string clean(host);
  std::erase_if(clean, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x21; });
  return std::string(policy.scheme) + "://" + clean;
}

std::optional<std::string> parse_public_url(std::string_view url) {
  std::string_view scheme;
  if (starts_with_letters(url, "https://")) {
    scheme = "https";
  } else if (starts_with_letters(url, "http://")) {
    scheme = "http";
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size() + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (!plain_authority(rest)) return std::nullopt;  // a path, query, fragment or user part
  std::string out = std::string(scheme) + "://";
  for (char c : rest) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void adopt_absolute_form(RequestHead& head) {
  std::string_view target = head.target;
  std::size_t skip = starts_with_letters(target, "http://") ? 7 : starts_with_letters(target, "https://") ? 8 : 0;
  if (skip == 0) return;
  std::string_view rest = target.substr(skip);
  std::size_t end = rest.find_first_of("/?");
  std::string authority(rest.substr(0, end));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);  // user info is no host
  std::string path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (path.front() == '?') path.insert(0, "/");
  std::erase_if(head.fields, [](const auto& f) { return f.first == "host"; });
  head.fields.emplace_back("host", std::move(authority));
  head.target = std::move(path);
}

std::string www_authenticate(const RequestHead& head, const RoutePolicy& policy, std::string_view error) {
  std::string out = "Bearer";
  const char* separator = " ";
  if (!error.empty()) {
    out += std::string(separator) + "error=\"" + std::string(error) + "\"";
    separator = ", ";
  }
  if (policy.authorization_servers && !policy.authorization_servers->empty()) {
    out += std::string(separator) + "resource_metadata=\"" + published_origin(head, policy) +
           std::string(kMetadataPath) + std::string(kEndpointPath) + "\"";
  }
  return out;
}

std::string resource_metadata_json(const RequestHead& head, const RoutePolicy& policy) {
  // The path-inserted form names the endpoint; the root form the origin.
  std::string resource = published_origin(head, policy);
  if (head.path() != kMetadataPath) resource += kEndpointPath;
  std::string out = R"({"resource":)";
  json::write_string(out, resource);
  out += R"(,"authorization_servers":[)";
  bool first = true;
  for (const auto& server : *policy.authorization_servers) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, server);
  }
  out += R"(],"bearer_methods_supported":["header"]})";
  return out;
}

Route route_request(const RequestHead& head, const RoutePolicy& policy) {
  static const std::vector<std::string> kNone;
  const auto& hosts = policy.allowed_hosts ? *policy.allowed_hosts : kNone;
  const auto& origins = policy.allowed_origins ? *policy.allowed_origins : kNone;

  // Protection against DNS rebinding, for every path: a page on an
  // attacker's name that resolves to 127.0.0.1 still sends its own Host and
  // Origin. A second Host or Origin could make two readers of the request
  // disagree about it, so neither is ever decided by one of its values.
  if (head.count("host") > 1) return refused(refusal_reply(400, kInvalidRequest, "Bad Request: more than one Host header"));
  // Only chunked framing is understood. With any other coding (or chunked
  // not alone) the body's end is unknown to us, so the bytes after the
  // head could be read as a request of their own: refuse, and the refusal
  // closes the connection (RFC 9112 §6.3).
  if (std::size_t n = head.count("transfer-encoding"); n > 0) {
    std::string_view coding = base::trim(*head.get("transfer-encoding"));
    if (n > 1 || coding.size() != 7 || !starts_with_letters(coding, "chunked")) {
      return refused(refusal_reply(400, kInvalidRequest, "Bad Request: the only transfer coding taken is chunked"));
    }
  }
  // HTTP/1.1 requires a Host (RFC 9112 §3.2); HTTP/1.0 may go without.
  if (head.version >= 11 && head.count("host") == 0) {
    return refused(refusal_reply(400, kInvalidRequest, "Bad Request: no Host header"));
  }
  if (policy.loopback && !host_allowed(head.get("host").value_or(""), hosts)) {
    return refused(refusal_reply(403, kInvalidRequest, "Forbidden: the Host header must name this machine"));
  }
  std::string allowed_origin;
  if (std::size_t n = head.count("origin"); n > 1) {
    return refused(refusal_reply(403, kInvalidRequest, "Forbidden: more than one Origin header"));
  } else if (n == 1) {
    std::string_view origin = *head.get("origin");
    if (!origin_allowed(origin, policy.loopback, origins)) {
      return refused(refusal_reply(403, kInvalidRequest, "Forbidden: origin not allowed"));
    }
    allowed_origin = std::string(origin);
  }

  std::string_view path = head.path();
  Route route;
  route.allowed_origin = allowed_origin;
  if (path == "/healthz" || path == "/readyz" || path == "/metrics") {
    if (!is_get_or_head(head.method)) return refused(method_not_allowed("GET, HEAD"), allowed_origin);
    route.endpoint = path == "/healthz" ? Endpoint::Health : path == "/readyz" ? Endpoint::Ready : Endpoint::Metrics;
    return route;
  }
  if (path == kMetadataPath || path == std::string(kMetadataPath) + std::string(kEndpointPath)) {
    if (!is_get_or_head(head.method)) return refused(method_not_allowed("GET, HEAD"), allowed_origin);
    if (!policy.authorization_servers || policy.authorization_servers->empty()) {
      // A JSON 404: OAuth-aware clients parse whatever this path returns.
      return refused(refusal_reply(404, kInvalidRequest, "Not found: no authorization server is configured"),
                     allowed_origin);
    }
    route.endpoint = Endpoint::ResourceMetadata;
    return route;
  }
  if (is_authorization_server_path(path)) {
    // In the form of an OAuth error (RFC 6749 §5.2, RFC 7591 §3.2.2), which
    // these clients show to their user.
    Reply reply;
    reply.status = 404;
    reply.content_type = "application/json";
    reply.body = R"({"error":"invalid_request","error_description":)";
    json::write_string(reply.body, kNoAuthorizationServer);
    reply.body += '}';
    return refused(std::move(reply), allowed_origin);
  }
  if (path != kEndpointPath) {
    Reply reply;
    reply.status = 404;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = "not found\n";
    return refused(std::move(reply), allowed_origin);
  }
  // Sent before anything is read or done, so a proxy may safely try another
  // replica with the same request.
  if (policy.refuse_new_work) {
    return refused(refusal_reply(503, kInvalidRequest, "Service unavailable: the server is shutting down"),
                   allowed_origin);
  }
  // A browser's preflight carries no credentials.
  if (head.method == "OPTIONS") {
    route.endpoint = Endpoint::Preflight;
    return route;
  }
  // The token comes before the method: a client probing the endpoint (GET
  // for a stream) learns that it must authenticate.
  if (std::size_t n = head.count("authorization"); n > 1) {
    return refused(unauthorized(head, policy, "Unauthorized: more than one Authorization header", "invalid_request"),
                   allowed_origin);
  } else if (n == 1) {
    route.token = bearer_token(*head.get("authorization"));
    if (!route.token) {
      return refused(unauthorized(head, policy, "Unauthorized: expected Authorization: Bearer <token>", "invalid_request"),
                     allowed_origin);
    }
  } else if (!policy.local_token) {
    return refused(unauthorized(head, policy, "Unauthorized: send the platform token as Authorization: Bearer <token>", {}),
                   allowed_origin);
  }
  if (head.method != "POST") return refused(refusal_reply(405, kInvalidRequest, "Method not allowed: use POST"), allowed_origin);
  if (head.content_length && *head.content_length > policy.max_body_bytes) {
    return refused(refusal_reply(413, kInvalidRequest, "request body too large"), allowed_origin);
  }
  if (!is_json_content_type(head.get("content-type").value_or(""))) {
    return refused(refusal_reply(415, kInvalidRequest, "Unsupported Media Type: the body must be application/json"),
                   allowed_origin);
  }
  route.endpoint = Endpoint::Mcp;
  return route;
}

std::string serialize_head(const Reply& reply, bool keep_alive, bool http10) {
  std::string out = http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  out += reason(reply.status);
  out += "\r\n";
  for (const auto& [name, value] : reply.fields) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!reply.body.empty()) {
    out += "Content-Type: ";
    out += reply.content_type;
    out += "\r\n";
  }
  // No length on the answers that may not have a body.
  if (reply.status >= 200 && reply.status != 204 && reply.status != 304) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

namespace {

bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool accepts_event_stream(const RequestHead& head) {
  for (const auto& [name, value] : head.fields) {
    if (name != "accept") continue;
    for (std::string_view range : base::split_list(value)) {
      std::string_view type = base::trim(range.substr(0, range.find(';')));
      if (!same_letters(type, "text/event-stream")) continue;
      // A q of 0 (0, 0.0, 0.000) says "not acceptable".
      bool refused = false;
      for (std::size_t at = range.find(';'); at != std::string_view::npos; at = range.find(';', at + 1)) {
        std::string_view param = base::trim(range.substr(at + 1, range.find(';', at + 1) - at - 1));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          std::string_view q = param.substr(2);
          refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
        }
      }
      if (!refused) return true;
    }
  }
  return false;
}

std::string event_stream_head(const std::vector<std::pair<std::string, std::string>>& fields, bool keep_alive) {
  std::string out = "HTTP/1.1 200 OK\r\n";
  for (const auto& [name, value] : fields) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // No buffering by proxies (nginx honours X-Accel-Buffering) or caches: the
  // events are worth something only as they happen.
  out += "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nX-Accel-Buffering: no\r\n";
  out += "Transfer-Encoding: chunked\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string event_chunk(std::string_view message, bool last) {
  std::string event = "event: message\ndata: ";
  event += message;
  event += "\n\n";
  std::string out = fmt::format("{:x}\r\n", event.size());
  out += event;
  out += "\r\n";
  if (last) out += "0\r\n\r\n";
  return out;
}

}  // namespace qel::transport::http
