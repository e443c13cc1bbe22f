// What an HTTP request to the MCP endpoint brings, through the checks the
// session runs on it (transport/http/request_checks.hpp): Host, Origin,
// Authorization and Content-Type headers, the listen address, the MCP
// headers against the decoded body (judge_request), and the X-MCP-* tool
// headers as the session splits them (base::split_list) and selects tools
// (tools::select_tools). A bearer token goes on to Platform::authorization_for,
// which refuses one that cannot be a header value (nothing is sent).
//
// Checked: a refusal is answered with a valid JSON-RPC error line; the
// "=?base64?...?=" form gives back the bytes it encodes; a read-only
// selection holds only tools that read.
//
// The input is read with FuzzedDataProvider: strings from the front, each
// ended by a backslash and one more byte; choices and integers from the back
// (the seed files follow that layout).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "check.hpp"
#include "base/text.hpp"
#include "json/parse.hpp"
#include "transport/http/request_checks.hpp"
#include "mcp/jsonrpc.hpp"
#include "tools/selection.hpp"
#include "tools/tool.hpp"

namespace {

using namespace qel;

std::optional<std::string> maybe_header(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return in.ConsumeRandomLengthString(128);
}

std::vector<std::string> names(FuzzedDataProvider& in) {
  std::vector<std::string> list;
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t i = 0; i < n; ++i) list.push_back(in.ConsumeRandomLengthString(32));
  return list;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

void check_headers(FuzzedDataProvider& in) {
  const bool loopback = in.ConsumeBool();
  const std::vector<std::string> allowed = names(in);
  (void)transport::http::host_allowed(in.ConsumeRandomLengthString(64), allowed);
  (void)transport::http::origin_allowed(in.ConsumeRandomLengthString(64), loopback, allowed);
  (void)transport::http::is_json_content_type(in.ConsumeRandomLengthString(64));
  (void)transport::http::parse_listen_address(in.ConsumeRandomLengthString(64));
  (void)transport::http::decode_header_value(in.ConsumeRandomLengthString(64));

  const std::string bytes = in.ConsumeRandomLengthString(64);
  auto decoded = transport::http::decode_header_value("=?base64?" + base64(bytes) + "?=");
  FUZZ_CHECK(decoded && *decoded == bytes, base64(bytes));

  if (auto token = transport::http::bearer_token(in.ConsumeRandomLengthString(64))) {
    (void)api::Platform::authorization_for(*token);
  }
}

void check_tool_headers(FuzzedDataProvider& in) {
  tools::SelectionRequest request;
  if (in.ConsumeBool()) request.toolsets = base::split_list(in.ConsumeRandomLengthString(64));
  if (in.ConsumeBool()) request.tools = base::split_list(in.ConsumeRandomLengthString(64));
  if (in.ConsumeBool()) request.exclude = base::split_list(in.ConsumeRandomLengthString(64));
  request.read_only = in.ConsumeBool();
  auto selection = tools::select_tools(request);
  if (!selection) return;
  const auto& table = tools::all_tools();
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (request.read_only && selection->contains(row)) {
      FUZZ_CHECK(table[row].effect == tools::Effect::Read, table[row].name);
    }
  }
}

void check_request(FuzzedDataProvider& in) {
  transport::http::McpHeaders headers{maybe_header(in), maybe_header(in), maybe_header(in)};
  auto message = mcp::parse_message(in.ConsumeRemainingBytesAsString());
  if (!message) return;
  transport::http::Verdict verdict = transport::http::judge_request(headers, *message);
  if (!verdict.status) return;
  // As the session answers a refusal.
  std::string id = message->kind == mcp::Message::Kind::Request ? message->id : "null";
  std::string line = mcp::error_line(id, verdict.code, verdict.message, verdict.data_json);
  FUZZ_CHECK(json::parse(line), line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  check_headers(in);
  check_tool_headers(in);
  check_request(in);
  return 0;
}
