/*
 * Checks traceparent values and picks the one a request carries: the request's own _meta value
 * when well formed, otherwise the transport's.
 */
#include "mcp/trace_context.hpp"

namespace qel::mcp {
namespace {

bool lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool all_zero(std::string_view s) {
  return s.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> valid_traceparent(std::string_view text) {
  // 55 is 2 version + 32 trace id + 16 parent id + 2 flag characters, plus three dashes.
  if (text.size() != 55 || text[2] != '-' || text[35] != '-' || text[52] != '-') return std::nullopt;
  std::string_view version = text.substr(0, 2), trace = text.substr(3, 32), parent = text.substr(36, 16),
                   flags = text.substr(53, 2);
  if (!lower_hex(version) || !lower_hex(trace) || !lower_hex(parent) || !lower_hex(flags)) return std::nullopt;
  // Version ff is refused, and so are trace or parent ids made only of zeros.
  if (version == "ff" || all_zero(trace) || all_zero(parent)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> request_traceparent(const Message& m, std::string_view transport) {
  if (const json::Value* meta = m.param("_meta"); meta && meta->is_object()) {
    auto given = meta->find("traceparent");
    if (given != meta->end() && given->is_string()) {
      // A malformed _meta value is not an error: the transport's value is tried next.
      if (auto trace = valid_traceparent(given->get_ref<const std::string&>())) return trace;
    }
  }
  // Empty means the transport gave none.
  if (transport.empty()) return std::nullopt;
  return valid_traceparent(transport);
}

}  // namespace qel::mcp
