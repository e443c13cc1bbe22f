/*
 * Performs the checks on an HTTP request's head and MCP body that come before the protocol handles
 * it. These cover parsing the listen address, the Host and Origin allow-lists (where loopback
 * names get special treatment), extracting the bearer token, and decoding header values, including
 * a base64 form. judge_request decides a request's protocol era and, in the modern era, checks
 * that the mirrored headers equal the body values they stand for. A refusal is a Verdict carrying
 * the HTTP status, the JSON-RPC code and the message; judge_request returns a default Verdict
 * where it has nothing to refuse.
 */
#include "transport/http/request_checks.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "json/write.hpp"
#include "mcp/identity.hpp"
#include "mcp/modern_era.hpp"

namespace qel::transport::http {

using namespace qel::mcp;
namespace {

// Compares ASCII letters without regard to case. The cast to unsigned char keeps tolower away from
// negative values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs, the whitespace allowed around header values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "host" or "host:port" (IPv6 in brackets), without the port.
std::optional<std::string_view> host_part(std::string_view authority) {
  // A bracketed IPv6 host keeps its brackets, so "[::1]:8080" gives "[::1]", the form that
  // is_loopback_name checks for. After the bracket there must be nothing at all, or a colon with
  // something after it.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return std::nullopt;
    return authority.substr(0, close + 1);
  }
  // The first colon splits host from port, and the port must be non-empty and all digits. So
  // "example.org:" is refused, and so is an unbracketed "::1", whose port ":1" is not all digits.
  auto colon = authority.find(':');
  if (colon == std::string_view::npos) return authority;
  std::string_view port = authority.substr(colon + 1);
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return authority.substr(0, colon);
}

bool is_loopback_name(std::string_view host) {
  return iequals(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding; nothing when malformed.
std::optional<std::string> base64_decode(std::string_view text) {
  // Padding is required, so the length must be a multiple of four.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // '=' is accepted only in the last group and only at positions 2 or 3. So "ab==" yields one
      // byte and "abc=" yields two, while "ab=c" fails the check below and "a===" fails as an
      // invalid character.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[j] = base64_value(c);
      if (v[j] < 0) return std::nullopt;
    }
    // The four 6-bit values make 24 bits, written high byte first; each padding character drops
    // one trailing byte.
    unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

Verdict refuse(int status, int code, std::string message, std::string data_json = {}) {
  Verdict v;
  v.status = status;
  v.code = code;
  v.message = std::move(message);
  v.data_json = std::move(data_json);
  return v;
}

Verdict mismatch(std::string message) { return refuse(400, kHeaderMismatch, "Header mismatch: " + message); }

// Checks one mirrored header against the body value it stands for.
std::optional<Verdict> check_mirror(std::string_view header, const std::optional<std::string>& raw,
                                    std::string_view body_value) {
  // A missing header counts as a mismatch. The header is decoded before the comparison, so its
  // base64 form is compared by its decoded text, exactly and with case significant.
  if (!raw) return mismatch("missing required header " + std::string(header));
  auto value = decode_header_value(*raw);
  if (!value) return mismatch(std::string(header) + " header value is malformed");
  if (*value != body_value) {
    return mismatch(std::string(header) + " header value '" + *value + "' does not match body value '" +
                    std::string(body_value) + "'");
  }
  return std::nullopt;
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  ListenAddress address{"127.0.0.1", 0};
  std::string_view port = text;
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    if (text.substr(0, colon).find(':') != std::string_view::npos) return std::nullopt;  // bare IPv6: needs brackets
    if (colon > 0) address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  // The port must be entirely digits and at most 65535. A number too large for unsigned fails in
  // from_chars, and the bound check refuses the rest.
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  address.port = static_cast<unsigned short>(value);
  return address;
}

// A loopback Host is accepted whatever the list says. Any other host, taken without its port, must
// match a list entry without regard to case, and a malformed authority is refused.
bool host_allowed(std::string_view host_header, const std::vector<std::string>& allowed) {
  auto host = host_part(trim(host_header));
  if (!host) return false;
  if (is_loopback_name(*host)) return true;
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& name) { return iequals(name, *host); });
}

bool origin_allowed(std::string_view origin, bool loopback_listener, const std::vector<std::string>& allowed) {
  origin = trim(origin);
  for (const auto& entry : allowed) {
    if (entry == "*" || iequals(entry, origin)) return true;
  }
  if (!loopback_listener) return false;
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  auto host = host_part(rest);
  return host && is_loopback_name(*host);
}

bool is_json_content_type(std::string_view content_type) {
  // Parameters after ';' are ignored, so "application/json; charset=utf-8" passes.
  std::string_view type = trim(content_type.substr(0, content_type.find(';')));
  return iequals(type, "application/json");
}

std::optional<std::string> bearer_token(std::string_view authorization) {
  authorization = trim(authorization);
  // The scheme is matched without regard to case and must be followed by a space. Extra spaces are
  // trimmed from the token, so "bearer  abc" gives "abc", while a bare "Bearer" is refused.
  if (authorization.size() < 7 || !iequals(authorization.substr(0, 6), "Bearer") || authorization[6] != ' ') {
    return std::nullopt;
  }
  std::string_view token = trim(authorization.substr(7));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::optional<std::string> decode_header_value(std::string_view raw) {
  // Any control character other than tab, or any byte outside ASCII, makes the whole value
  // malformed, checked before any decoding.
  for (char c : raw) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  // The 9-character prefix and the 2-character suffix need at least 11 characters so that they
  // cannot overlap. If the base64 between them is malformed, the whole value is malformed.
  if (raw.starts_with("=?base64?") && raw.ends_with("?=") && raw.size() >= 11) {
    return base64_decode(raw.substr(9, raw.size() - 11));
  }
  return std::string(raw);
}

Verdict judge_request(const McpHeaders& headers, const Message& message) {
  // Notifications and responses pass unchecked. A request is in the modern era when the header
  // names the modern version or the body's _meta carries a protocol version.
  if (message.kind != Message::Kind::Request) return {};
  const json::Value* body_version = mcp::meta_field(message, kMetaProtocolVersion);
  bool header_modern = headers.protocol_version && *headers.protocol_version == kModernProtocolVersion;
  // In the handshake era, a missing header or a legacy version passes, and any other version gets
  // a 400 with the unsupported-version data.
  if (!header_modern && !body_version) {
    // The handshake era.
    if (!headers.protocol_version) return {};
    if (mcp::is_legacy_version(*headers.protocol_version)) return {};
    return refuse(400, kUnsupportedProtocolVersion, "Unsupported protocol version",
                  mcp::unsupported_version_data(*headers.protocol_version));
  }
  Verdict v;
  v.modern = true;
  if (!body_version) return v;  // the core answers the missing _meta (-32602)
  // A body version that is not a string is compared by its JSON text.
  std::string body_text = body_version->is_string() ? body_version->get<std::string>() : json::to_text(*body_version);
  if (auto bad = check_mirror("MCP-Protocol-Version", headers.protocol_version, body_text)) return *bad;
  if (auto bad = check_mirror("Mcp-Method", headers.method, message.method)) return *bad;
  // Only these three methods mirror a name: resources/read mirrors its uri, the others their name.
  // An absent or non-string name skips the Mcp-Name check, even when the header is sent.
  if (message.method == "tools/call" || message.method == "prompts/get" || message.method == "resources/read") {
    const json::Value* name = message.param(message.method == "resources/read" ? "uri" : "name");
    // A call without a name is the core's to refuse; a header for it must still match.
    if (name && name->is_string()) {
      if (auto bad = check_mirror("Mcp-Name", headers.name, name->get_ref<const std::string&>())) return *bad;
    }
  }
  return v;
}

}  // namespace qel::transport::http
