#pragma once
// The access log's line for one answered request: what it reports goes in as
// plain values, so the line's exact bytes can be checked from a table of
// requests without a connection.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::transport::http {

struct AccessEntry {
  // As they arrived; empty when the request line never parsed.
  std::string_view method, target;
  int status = 0;
  double seconds = 0;  // from the request's first byte to its answer
  // Taken from the body; empty when the request never got that far.
  std::string_view mcp_method, tool;
  const char* outcome = nullptr;  // the metrics label; none for the operator's endpoints
  // The call's checked trace context, and the request's traceparent field as
  // sent (reported only when the call has none and it is well formed).
  std::string_view traceparent;
  std::optional<std::string_view> traceparent_field;
  std::string_view peer;  // empty when unknown
  // The X-Forwarded-For values in order, when the peer is a trusted proxy;
  // the addresses an untrusted peer claims are not reported.
  std::vector<std::string_view> forwarded_for;
};

// One line, without its line feed. The path goes without its query (where a
// careless client might put a secret), and every field taken from the
// request is cut short and stripped of control characters, so no request
// can forge lines.
std::string access_line(const AccessEntry& entry);

}  // namespace qel::transport::http
