#include "transport/http/access_line.hpp"

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "mcp/trace_context.hpp"

namespace qel::transport::http {
namespace {

// At most `limit` characters of `text` as one field of one log line: ASCII
// controls and blanks as '?', other controls, bidi controls, invisible
// characters and Unicode blanks escaped (\u{202E}).
std::string printable(std::string_view text, std::size_t limit) {
  return base::escape_unseen(text, {.blanks = true, .ascii_controls = '?', .max_chars = limit});
}

}  // namespace

std::string access_line(const AccessEntry& entry) {
  std::string_view target = entry.target.empty() ? std::string_view("-") : entry.target;
  std::string_view method = entry.method.empty() ? std::string_view("-") : entry.method;
  std::string line = fmt::format("{} {} {} {:.1f}ms", printable(method, 20),
                                 printable(target.substr(0, target.find('?')), 200), entry.status,
                                 entry.seconds * 1000.0);
  if (!entry.mcp_method.empty()) line += " mcp_method=" + printable(entry.mcp_method, 100);
  if (!entry.tool.empty()) line += " tool=" + printable(entry.tool, 100);
  if (entry.outcome) line += std::string(" outcome=") + entry.outcome;
  // The call's own trace context, or the field's when the request never
  // reached a call; only a well-formed one (hex digits and dashes).
  std::string trace(entry.traceparent);
  if (trace.empty() && entry.traceparent_field) trace = mcp::valid_traceparent(*entry.traceparent_field).value_or("");
  if (!trace.empty()) line += " traceparent=" + trace;
  line += " peer=" + (entry.peer.empty() ? std::string("-") : std::string(entry.peer));
  std::string forwarded;
  for (std::string_view value : entry.forwarded_for) {
    if (!forwarded.empty()) forwarded += ',';
    for (char c : value) {
      if (c != ' ' && c != '\t') forwarded += c;
    }
  }
  if (!forwarded.empty()) line += " forwarded_for=" + printable(forwarded, 200);
  return line;
}

}  // namespace qel::transport::http
