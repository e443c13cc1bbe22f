/*
 * Turns finished requests into labelled counters and writes them out as Prometheus text.
 * request_done and http_status update one MetricsSnapshot under the mutex, and snapshot copies it
 * under that same lock before filling in the two gauges from the atomics, so render_metrics works
 * on a private copy and holds no lock. Method and tool labels are folded into a fixed set before
 * they become map keys, which bounds how many series any caller can create.
 */
#include "transport/http/metrics.hpp"

#include <fmt/format.h>

#include "tools/tool.hpp"

namespace qel::transport::http {
namespace {

// Known methods keep their own name, an empty method becomes "none" and any other becomes "other":
// "tools/call" stays as it is, while "foo/bar" is counted as "other".
std::string method_label(std::string_view method) {
  static constexpr std::string_view kKnown[] = {"initialize", "ping", "server/discover", "tools/list", "tools/call",
                                                "notifications/initialized", "notifications/cancelled",
                                                "prompts/list", "resources/list", "resources/templates/list",
                                                "completion/complete"};
  if (method.empty()) return "none";
  for (auto known : kKnown) {
    if (known == method) return std::string(method);
  }
  return "other";
}

// An empty tool stays empty, as for requests that are not tool calls. A name found in
// tools::all_tools() keeps itself and any other becomes "other". The list is scanned once for each
// request.
std::string tool_label(std::string_view tool) {
  if (tool.empty()) return "";
  for (const auto& t : tools::all_tools()) {
    if (t.name == tool) return std::string(tool);
  }
  return "other";
}

}  // namespace

void Metrics::request_done(std::string_view mcp_method, std::string_view tool, std::string_view outcome,
                           int http_status, double seconds) {
  // The method label is built before the lock is taken, so the lock is held only for the map
  // updates.
  std::string method = method_label(mcp_method);
  std::lock_guard lock(mutex_);
  ++counts_.requests[{method, tool_label(tool), std::string(outcome)}];
  MetricsSnapshot::Histogram& h = counts_.latency[method];
  // Buckets are cumulative: a duration is counted in every bucket whose bound it does not exceed.
  // For example, 0.3 s raises the six buckets 0.5 through 30. A duration of 45 s raises none of
  // them and shows only in count, sum and the +Inf line.
  for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    if (seconds <= kLatencyBuckets[i]) ++h.le[i];
  }
  ++h.count;
  h.sum += seconds;
  // The response status is counted here as well, so calling http_status too for the same response
  // would count it twice.
  ++counts_.statuses[http_status];
}

void Metrics::http_status(int status) {
  std::lock_guard lock(mutex_);
  ++counts_.statuses[status];
}

MetricsSnapshot Metrics::snapshot() const {
  MetricsSnapshot copy;
  {
    std::lock_guard lock(mutex_);
    copy = counts_;
  }
  // The gauges are read after the lock is released, so they may be a moment apart from the
  // counters copied above.
  copy.calls_in_flight = calls_in_flight.load();
  copy.open_connections = open_connections.load();
  return copy;
}

std::string render_metrics(const MetricsSnapshot& counts, const std::array<std::uint64_t, 6>& platform, bool ready) {
  std::string out;
  out += "# HELP qelkit_mcp_requests_total MCP requests answered, by MCP method, tool and outcome.\n";
  out += "# TYPE qelkit_mcp_requests_total counter\n";
  for (const auto& [key, n] : counts.requests) {
    const auto& [method, tool, outcome] = key;
    out += fmt::format("qelkit_mcp_requests_total{{method=\"{}\",tool=\"{}\",outcome=\"{}\"}} {}\n", method, tool,
                       outcome, n);
  }
  out += "# HELP qelkit_mcp_request_duration_seconds Time from a request's arrival to its answer, by MCP method.\n";
  out += "# TYPE qelkit_mcp_request_duration_seconds histogram\n";
  for (const auto& [method, h] : counts.latency) {
    for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
      out += fmt::format("qelkit_mcp_request_duration_seconds_bucket{{method=\"{}\",le=\"{}\"}} {}\n", method,
                         kLatencyBuckets[i], h.le[i]);
    }
    // The +Inf bucket is the total count, since every observation falls under it.
    out += fmt::format("qelkit_mcp_request_duration_seconds_bucket{{method=\"{}\",le=\"+Inf\"}} {}\n", method,
                       h.count);
    out += fmt::format("qelkit_mcp_request_duration_seconds_sum{{method=\"{}\"}} {}\n", method, h.sum);
    out += fmt::format("qelkit_mcp_request_duration_seconds_count{{method=\"{}\"}} {}\n", method, h.count);
  }
  out += "# HELP qelkit_mcp_calls_in_flight Tool calls running now.\n";
  out += "# TYPE qelkit_mcp_calls_in_flight gauge\n";
  out += fmt::format("qelkit_mcp_calls_in_flight {}\n", counts.calls_in_flight);
  out += "# HELP qelkit_http_connections Open HTTP connections.\n";
  out += "# TYPE qelkit_http_connections gauge\n";
  out += fmt::format("qelkit_http_connections {}\n", counts.open_connections);
  out += "# HELP qelkit_http_responses_total HTTP responses, by status code.\n";
  out += "# TYPE qelkit_http_responses_total counter\n";
  for (const auto& [status, n] : counts.statuses) {
    out += fmt::format("qelkit_http_responses_total{{code=\"{}\"}} {}\n", status, n);
  }
  out += "# HELP qelkit_platform_responses_total Answers of the platform API, by status class.\n";
  out += "# TYPE qelkit_platform_responses_total counter\n";
  // Index i of `platform` takes label i: 0 to 4 are the status classes 1xx to 5xx and 5 is
  // transport failures, matching the array's six entries.
  static constexpr const char* kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx", "error"};
  for (std::size_t i = 0; i < platform.size(); ++i) {
    out += fmt::format("qelkit_platform_responses_total{{class=\"{}\"}} {}\n", kClasses[i], platform[i]);
  }
  out += "# HELP qelkit_ready Whether this replica takes new requests (0 while it drains).\n";
  out += "# TYPE qelkit_ready gauge\n";
  out += fmt::format("qelkit_ready {}\n", ready ? 1 : 0);
  return out;
}

}  // namespace qel::transport::http
