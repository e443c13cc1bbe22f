// access_line() over a table of requests: the exact bytes of each access-log
// line, including what a request must not be able to put into it (a query,
// line breaks, bidi controls, endless names, an untrusted peer's claims).
#include <gtest/gtest.h>

#include "transport/http/access_line.hpp"

namespace {

using namespace qel::transport::http;

// Two different well-formed trace contexts, so a case can show whether the call's value or the
// field's value reached the line.
constexpr std::string_view kTrace = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
constexpr std::string_view kOtherTrace = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";

// Each case fixes every byte of the line: method, path with its query cut off, status, and
// milliseconds to one decimal. Then come the optional key=value fields in the order mcp_method,
// tool, outcome, traceparent, then peer ('-' when empty), and forwarded_for last.
TEST(HttpAccessLine, EachRequestGetsItsExactLine) {
  // 130 characters, so the cut at 100 leaves the suffix '…[30 more characters]'; the method case
  // below is cut at 20 instead, leaving 6 of its 26.
  const std::string long_tool(130, 't');
  struct Case {
    const char* what;
    // Designated initializers leave unset members at their defaults; an empty method or target
    // prints as '-', as the request line that never parsed shows.
    AccessEntry entry;
    std::string line;
  } cases[] = {
      {"a probe", {.method = "GET", .target = "/healthz", .status = 200, .peer = "127.0.0.1"},
       "GET /healthz 200 0.0ms peer=127.0.0.1"},
      {"a tool call, its query left out",
       {.method = "POST",
        .target = "/mcp?access_token=secret",
        .status = 200,
        .seconds = 0.125,
        .mcp_method = "tools/call",
        .tool = "get_issue",
        .outcome = "ok",
        .traceparent = kTrace,
        .peer = "10.0.0.1"},
       "POST /mcp 200 125.0ms mcp_method=tools/call tool=get_issue outcome=ok traceparent=" + std::string(kTrace) +
           " peer=10.0.0.1"},
      {"a tenth of a millisecond, rounded",
       {.method = "GET", .target = "/metrics", .status = 200, .seconds = 0.00390625},
       "GET /metrics 200 3.9ms peer=-"},
      {"a request line that never parsed", {.status = 400, .outcome = "http_error"},
       "- - 400 0.0ms outcome=http_error peer=-"},
      {"the field's trace context when the call has none",
       {.method = "POST", .target = "/mcp", .status = 401, .outcome = "http_error", .traceparent_field = kTrace},
       "POST /mcp 401 0.0ms outcome=http_error traceparent=" + std::string(kTrace) + " peer=-"},
      {"the call's trace context before the field's",
       {.method = "POST", .target = "/mcp", .status = 200, .traceparent = kTrace, .traceparent_field = kOtherTrace},
       "POST /mcp 200 0.0ms traceparent=" + std::string(kTrace) + " peer=-"},
      {"a malformed trace context field is left out",
       {.method = "POST", .target = "/mcp", .status = 200, .traceparent_field = "00-x\n peer=forged"},
       "POST /mcp 200 0.0ms peer=-"},
      {"line breaks and blanks cannot forge a field or a line",
       {.method = "GET\r\n", .target = "/a b\nGET /x", .status = 404, .mcp_method = "tools/call peer=1.2.3.4",
        .tool = "x\ty"},
       "GET?? /a?b?GET?/x 404 0.0ms mcp_method=tools/call?peer=1.2.3.4 tool=x?y peer=-"},
      {"bidi controls are shown, not obeyed",
       {.method = "POST", .target = "/mcp", .status = 200, .tool = "abc\u202Edef"},
       "POST /mcp 200 0.0ms tool=abc\\u{202E}def peer=-"},
      {"a long name is cut", {.method = "POST", .target = "/mcp", .status = 200, .tool = long_tool},
       "POST /mcp 200 0.0ms tool=" + std::string(100, 't') + "…[30 more characters] peer=-"},
      {"a long method is cut", {.method = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", .target = "/", .status = 405},
       "ABCDEFGHIJKLMNOPQRST…[6 more characters] / 405 0.0ms peer=-"},
      {"a trusted proxy's forwarded addresses, blanks dropped",
       {.method = "GET", .target = "/healthz", .status = 200, .peer = "10.0.0.9",
        .forwarded_for = {"203.0.113.7, 10.0.0.2", "\t10.0.0.3"}},
       "GET /healthz 200 0.0ms peer=10.0.0.9 forwarded_for=203.0.113.7,10.0.0.2,10.0.0.3"},
      {"forwarded values of blanks only say nothing",
       {.method = "GET", .target = "/healthz", .status = 200, .peer = "10.0.0.9", .forwarded_for = {" ", "\t"}},
       "GET /healthz 200 0.0ms peer=10.0.0.9"},
      {"a forwarded value cannot forge a line either",
       {.method = "GET", .target = "/healthz", .status = 200, .peer = "10.0.0.9", .forwarded_for = {"1.2.3.4\nGET"}},
       "GET /healthz 200 0.0ms peer=10.0.0.9 forwarded_for=1.2.3.4?GET"},
  };
  // SCOPED_TRACE tags a failure with its row's description. As an example of the rounding,
  // 0.00390625 s is 3.90625 ms and must print as 3.9ms.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Forwarded values are split at commas, trimmed of blanks and rejoined with ','. The field is
    // left out entirely when every item was blank.
    EXPECT_EQ(access_line(c.entry), c.line);
  }
}

}  // namespace
