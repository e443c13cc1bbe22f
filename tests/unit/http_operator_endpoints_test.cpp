// answer_operator() over a table of routes and server states: the exact
// bytes each operator endpoint sends (status line, fields, body), from fresh
// and from counted metrics, while serving and while draining.
#include <gtest/gtest.h>

#include "transport/http/metrics.hpp"
#include "transport/http/operator_endpoints.hpp"
#include "transport/http/routing.hpp"

namespace {

using namespace qel::transport::http;

// Sets only the endpoint and, for the preflight rows, the allowed origin; every other member of
// the Route keeps its default.
Route route(Endpoint endpoint, std::string allowed_origin = {}) {
  Route r;
  r.endpoint = endpoint;
  r.allowed_origin = std::move(allowed_origin);
  return r;
}

// What goes on the wire for an answer on a connection that stays open.
std::string bytes(const OperatorAnswer& answer) {
  // Keep-alive on HTTP/1.1 writes no Connection field, which is why the expected answers below end
  // at Content-Length and the body follows unchanged.
  return serialize_head(answer.reply, true, false) + answer.reply.body;
}

// The expected exposition of a Metrics whose only set value is one open connection. The labelled
// counters and the histogram print only HELP and TYPE until something is counted. The gauges and
// the six platform classes print even at zero, and qelkit_ready is 1 because this snapshot is not
// draining.
const char* const kFreshMetrics =
    "# HELP qelkit_mcp_requests_total MCP requests answered, by MCP method, tool and outcome.\n"
    "# TYPE qelkit_mcp_requests_total counter\n"
    "# HELP qelkit_mcp_request_duration_seconds Time from a request's arrival to its answer, by MCP method.\n"
    "# TYPE qelkit_mcp_request_duration_seconds histogram\n"
    "# HELP qelkit_mcp_calls_in_flight Tool calls running now.\n"
    "# TYPE qelkit_mcp_calls_in_flight gauge\n"
    "qelkit_mcp_calls_in_flight 0\n"
    "# HELP qelkit_http_connections Open HTTP connections.\n"
    "# TYPE qelkit_http_connections gauge\n"
    "qelkit_http_connections 1\n"
    "# HELP qelkit_http_responses_total HTTP responses, by status code.\n"
    "# TYPE qelkit_http_responses_total counter\n"
    "# HELP qelkit_platform_responses_total Answers of the platform API, by status class.\n"
    "# TYPE qelkit_platform_responses_total counter\n"
    "qelkit_platform_responses_total{class=\"1xx\"} 0\n"
    "qelkit_platform_responses_total{class=\"2xx\"} 0\n"
    "qelkit_platform_responses_total{class=\"3xx\"} 0\n"
    "qelkit_platform_responses_total{class=\"4xx\"} 0\n"
    "qelkit_platform_responses_total{class=\"5xx\"} 0\n"
    "qelkit_platform_responses_total{class=\"error\"} 0\n"
    "# HELP qelkit_ready Whether this replica takes new requests (0 while it drains).\n"
    "# TYPE qelkit_ready gauge\n"
    "qelkit_ready 1\n";

// After a call of a known tool (20 ms), a call of an unknown one (2 s), a
// refused request and a probe, with two calls running, while draining.
const char* const kCountedMetrics =
    "# HELP qelkit_mcp_requests_total MCP requests answered, by MCP method, tool and outcome.\n"
    "# TYPE qelkit_mcp_requests_total counter\n"
    "qelkit_mcp_requests_total{method=\"none\",tool=\"\",outcome=\"http_error\"} 1\n"
    "qelkit_mcp_requests_total{method=\"tools/call\",tool=\"other\",outcome=\"tool_error\"} 1\n"
    "qelkit_mcp_requests_total{method=\"tools/call\",tool=\"qel_get_issue\",outcome=\"ok\"} 1\n"
    "# HELP qelkit_mcp_request_duration_seconds Time from a request's arrival to its answer, by MCP method.\n"
    "# TYPE qelkit_mcp_request_duration_seconds histogram\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"0.005\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"0.01\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"0.025\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"0.05\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"0.1\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"0.25\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"0.5\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"1\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"2.5\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"5\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"10\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"30\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"none\",le=\"+Inf\"} 1\n"
    "qelkit_mcp_request_duration_seconds_sum{method=\"none\"} 0.001\n"
    "qelkit_mcp_request_duration_seconds_count{method=\"none\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"0.005\"} 0\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"0.01\"} 0\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"0.025\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"0.05\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"0.1\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"0.25\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"0.5\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"1\"} 1\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"2.5\"} 2\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"5\"} 2\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"10\"} 2\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"30\"} 2\n"
    "qelkit_mcp_request_duration_seconds_bucket{method=\"tools/call\",le=\"+Inf\"} 2\n"
    "qelkit_mcp_request_duration_seconds_sum{method=\"tools/call\"} 2.02\n"
    "qelkit_mcp_request_duration_seconds_count{method=\"tools/call\"} 2\n"
    "# HELP qelkit_mcp_calls_in_flight Tool calls running now.\n"
    "# TYPE qelkit_mcp_calls_in_flight gauge\n"
    "qelkit_mcp_calls_in_flight 2\n"
    "# HELP qelkit_http_connections Open HTTP connections.\n"
    "# TYPE qelkit_http_connections gauge\n"
    "qelkit_http_connections 3\n"
    "# HELP qelkit_http_responses_total HTTP responses, by status code.\n"
    "# TYPE qelkit_http_responses_total counter\n"
    "qelkit_http_responses_total{code=\"200\"} 3\n"
    "qelkit_http_responses_total{code=\"403\"} 1\n"
    "# HELP qelkit_platform_responses_total Answers of the platform API, by status class.\n"
    "# TYPE qelkit_platform_responses_total counter\n"
    "qelkit_platform_responses_total{class=\"1xx\"} 0\n"
    "qelkit_platform_responses_total{class=\"2xx\"} 7\n"
    "qelkit_platform_responses_total{class=\"3xx\"} 0\n"
    "qelkit_platform_responses_total{class=\"4xx\"} 2\n"
    "qelkit_platform_responses_total{class=\"5xx\"} 1\n"
    "qelkit_platform_responses_total{class=\"error\"} 4\n"
    "# HELP qelkit_ready Whether this replica takes new requests (0 while it drains).\n"
    "# TYPE qelkit_ready gauge\n"
    "qelkit_ready 0\n";

// The expected bytes of a plain answer: status line, Content-Type, a Content-Length counted from
// the body, a blank line, then the body. The fields must come in exactly this order.
std::string plain_answer(const char* status_line, std::string_view content_type, std::string_view body) {
  return std::string(status_line) + "\r\nContent-Type: " + std::string(content_type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Each row pairs a route with a snapshot and expects the whole byte string plus the outcome label,
// which is null for every endpoint but the preflight.
TEST(HttpOperatorEndpoints, EachEndpointSendsItsExactAnswer) {
  Metrics fresh;
  // The one open connection is the one asking, and the fresh text reports it as
  // qelkit_http_connections 1.
  fresh.open_connections = 1;
  Metrics counted;
  // A known tool in 20 ms, an unknown tool in 2 s and a refusal in 1 ms. The text counts the
  // unknown tool under tool="other", and the refusal, which has no MCP method, under method="none"
  // with an empty tool.
  counted.request_done("tools/call", "qel_get_issue", "ok", 200, 0.02);
  // 0.02 s first fits le=0.025 and 2.0 s first fits le=2.5. So the cumulative tools/call buckets
  // step from 0 to 1 at 0.025 and to 2 at 2.5, and the sum is 0.02 + 2.0 = 2.02.
  counted.request_done("tools/call", "no_such_tool", "tool_error", 200, 2.0);
  // The 1 ms refusal lands in every bucket of method "none" from le=0.005 up, and its sum is
  // 0.001.
  counted.request_done("", "", "http_error", 403, 0.001);
  // A response counted without an MCP request; with the two calls' 200s it makes code="200" 3, and
  // the refusal alone gives code="403" 1.
  counted.http_status(200);
  counted.calls_in_flight = 2;
  counted.open_connections = 3;

  // A single authorization server for the metadata document to list.
  const std::vector<std::string> servers = {"https://auth.example.com"};
  const RequestHead metadata_head{
      "GET", "/.well-known/oauth-protected-resource/mcp", {{"host", "localhost:8080"}}, std::nullopt};
  // Snapshots start from their defaults; serving keeps them, and draining changes only the
  // draining flag.
  OperatorSnapshot serving;
  OperatorSnapshot draining;
  draining.draining = true;
  OperatorSnapshot fresh_metrics;
  fresh_metrics.metrics = fresh.snapshot();
  // Copied from draining, so the counted text ends with qelkit_ready 0. The six platform counts
  // print in order as the 1xx to 5xx classes and then error.
  OperatorSnapshot counted_metrics = draining;
  counted_metrics.metrics = counted.snapshot();
  counted_metrics.platform_answers = {0, 7, 0, 2, 1, 4};
  OperatorSnapshot metadata;
  // The snapshot keeps the addresses of the head and of the server list, so both must outlive
  // every use of it.
  metadata.head = &metadata_head;
  metadata.policy.authorization_servers = &servers;

  // The operator text answers and the metrics exposition differ only in their Content-Type; the
  // metrics one names the exposition format version.
  const char* const text = "text/plain; charset=utf-8";
  const char* const prometheus = "text/plain; version=0.0.4; charset=utf-8";
  // The preflight rows show that the Access-Control fields are added only when the route carries
  // an allowed origin; without one only Allow goes out.
  struct Case {
    const char* what;
    Route route;
    // Held by reference, so the snapshots above must outlive the table.
    const OperatorSnapshot& snapshot;
    std::string bytes;
    // Null for answers that are not counted under an outcome; EXPECT_STREQ takes two null pointers
    // as equal.
    const char* outcome;  // the metrics label
  } cases[] = {
      {"alive", route(Endpoint::Health), serving, plain_answer("HTTP/1.1 200 OK", text, "ok\n"), nullptr},
      {"alive while draining", route(Endpoint::Health), draining, plain_answer("HTTP/1.1 200 OK", text, "ok\n"),
       nullptr},
      {"ready", route(Endpoint::Ready), serving, plain_answer("HTTP/1.1 200 OK", text, "ready\n"), nullptr},
      {"not ready while draining", route(Endpoint::Ready), draining,
       plain_answer("HTTP/1.1 503 Service Unavailable", text, "draining\n"), nullptr},
      {"fresh metrics", route(Endpoint::Metrics), fresh_metrics,
       plain_answer("HTTP/1.1 200 OK", prometheus, kFreshMetrics), nullptr},
      {"counted metrics while draining", route(Endpoint::Metrics), counted_metrics,
       plain_answer("HTTP/1.1 200 OK", prometheus, kCountedMetrics), nullptr},
      {"the metadata document of the endpoint", route(Endpoint::ResourceMetadata), metadata,
       plain_answer("HTTP/1.1 200 OK", "application/json",
                    R"({"resource":"http://localhost:8080/mcp","authorization_servers":["https://auth.example.com"],)"
                    R"("bearer_methods_supported":["header"]})"),
       nullptr},
      {"a preflight without an allowed origin", route(Endpoint::Preflight), serving,
       "HTTP/1.1 204 No Content\r\nAllow: POST, OPTIONS\r\n\r\n", "preflight"},
      {"a preflight from an allowed origin", route(Endpoint::Preflight, "https://app.example.com"), serving,
       "HTTP/1.1 204 No Content\r\nAllow: POST, OPTIONS\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
       "Access-Control-Allow-Headers: Authorization, Content-Type, Accept, MCP-Protocol-Version, Mcp-Method, "
       "Mcp-Name, X-MCP-Toolsets, X-MCP-Tools, X-MCP-Exclude-Tools, X-MCP-Readonly, X-QEL-Repos, X-QEL-Answers, "
       "traceparent\r\nAccess-Control-Max-Age: 600\r\n\r\n",
       "preflight"},
  };
  // Health answers ok even while draining, while readiness turns into 503. A route that
  // answer_operator does not answer yields an empty result, so the ASSERT ends that case before
  // the dereference.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = answer_operator(c.route, c.snapshot);
    ASSERT_TRUE(answer);
    EXPECT_EQ(bytes(*answer), c.bytes);
    EXPECT_STREQ(answer->outcome, c.outcome);
  }
}

// Even with a default snapshot, answer_operator yields nothing for these two routes.
TEST(HttpOperatorEndpoints, RequestsForTheMcpEndpointAndRefusalsAreNotOperatorAnswers) {
  EXPECT_FALSE(answer_operator(route(Endpoint::Mcp), {}));
  EXPECT_FALSE(answer_operator(route(Endpoint::Refused), {}));
}

}  // namespace
