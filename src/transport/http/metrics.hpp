#pragma once
// Counters of the HTTP endpoint, written in the Prometheus text format at
// GET /metrics: requests by MCP method, tool and outcome; a latency
// histogram; calls in flight; open connections; HTTP statuses; and the
// platform's answers by status class.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace qel::transport::http {

// A latency histogram's upper bounds, in seconds.
inline constexpr std::array<double, 12> kLatencyBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

// The counters as they stood at one moment, copied under their lock so that
// the text is written without holding it.
struct MetricsSnapshot {
  struct Histogram {
    std::array<std::uint64_t, kLatencyBuckets.size()> le{};
    std::uint64_t count = 0;
    double sum = 0;
  };
  // By MCP method, tool and outcome.
  std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> requests;
  std::map<std::string, Histogram> latency;  // by MCP method
  std::map<int, std::uint64_t> statuses;
  long calls_in_flight = 0;
  long open_connections = 0;
};

class Metrics {
 public:
  // One finished request to the MCP endpoint. `mcp_method` and `tool` are
  // empty when the request never got that far; labels outside the known
  // set are folded into "other" so a caller cannot grow the series.
  void request_done(std::string_view mcp_method, std::string_view tool, std::string_view outcome, int http_status,
                    double seconds);
  void http_status(int status);

  std::atomic<long> calls_in_flight{0};
  std::atomic<long> open_connections{0};

  MetricsSnapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  // The counters; its gauges stay zero, the atomics above are read when a
  // snapshot is taken.
  MetricsSnapshot counts_;
};

// The Prometheus text of `counts`. `platform` holds the counts of the
// platform's answers: 1xx..5xx, then transport failures.
std::string render_metrics(const MetricsSnapshot& counts, const std::array<std::uint64_t, 6>& platform, bool ready);

}  // namespace qel::transport::http
