#pragma once
// The answers the connection gives itself, without a worker: liveness,
// readiness, metrics, the resource metadata document and the CORS
// preflight. A plain function of the route and of what the server reported
// when the request came, so each answer's bytes can be checked from a table.
#include <array>
#include <cstdint>
#include <optional>

#include "transport/http/metrics.hpp"
#include "transport/http/routing.hpp"

namespace qel::transport::http {

// What the operator's endpoints report, taken by the connection when the
// request came.
struct OperatorSnapshot {
  bool draining = false;  // readiness says 503, qelkit_ready 0
  // For /metrics only (taking them copies every series): the counters, and
  // the platform's answers by status class (1xx..5xx, transport failures).
  MetricsSnapshot metrics;
  std::array<std::uint64_t, 6> platform_answers{};
  // For the resource metadata document (and there it must be set): the
  // request it answers and the settings that say which origin it publishes.
  const RequestHead* head = nullptr;
  RoutePolicy policy;
};

struct OperatorAnswer {
  Reply reply;  // CORS fields are the connection's to add, as for any answer
  // The label of the request in the metrics; none for the probes and the
  // documents, which count by status only.
  const char* outcome = nullptr;
};

// The answer to an operator's endpoint; nothing for a route that is not one
// (a refusal, or a request for the MCP endpoint).
std::optional<OperatorAnswer> answer_operator(const Route& route, const OperatorSnapshot& snapshot);

}  // namespace qel::transport::http
