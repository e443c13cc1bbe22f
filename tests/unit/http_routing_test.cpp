// route_request() over tables of request heads: which endpoint, or which
// refusal, for each combination of path, method, Host, Origin and token;
// the challenges and the metadata document; trusted-proxy networks; and
// the status line and fields written for an answer.
#include <gtest/gtest.h>

#include "transport/http/routing.hpp"
#include "transport/http/trusted_proxies.hpp"

namespace {

using namespace qel::transport::http;

RequestHead head(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> fields,
                 std::optional<std::uint64_t> length = std::nullopt) {
  return {std::move(method), std::move(target), std::move(fields), length};
}

TEST(HttpRouting, EachHeadGetsItsEndpointOrRefusal) {
  const std::vector<std::string> hosts = {"mcp.example.com"}, origins = {"https://app.example.com"}, none;
  RoutePolicy loopback{.loopback = true, .allowed_hosts = &hosts, .allowed_origins = &origins,
                       .authorization_servers = &none, .max_body_bytes = 1000};
  RoutePolicy local_token = loopback;
  local_token.local_token = true;
  RoutePolicy draining = loopback;
  draining.refuse_new_work = true;
  RoutePolicy public_listener = loopback;
  public_listener.loopback = false;

  const std::pair<std::string, std::string> host{"host", "127.0.0.1:8080"}, token{"authorization", "Bearer t"},
      json{"content-type", "application/json"};
  struct Case {
    const char* what;
    RoutePolicy policy;
    RequestHead head;
    Endpoint endpoint;
    int status;  // of the refusal
  } cases[] = {
      {"a call", loopback, head("POST", "/mcp", {host, token, json}, 10), Endpoint::Mcp, 0},
      {"a call with a query", loopback, head("POST", "/mcp?x=1", {host, token, json}, 10), Endpoint::Mcp, 0},
      {"health", loopback, head("GET", "/healthz", {host}), Endpoint::Health, 0},
      {"readiness by HEAD", loopback, head("HEAD", "/readyz", {host}), Endpoint::Ready, 0},
      {"metrics", loopback, head("GET", "/metrics", {host}), Endpoint::Metrics, 0},
      {"preflight without a token", loopback,
       head("OPTIONS", "/mcp", {host, {"origin", "https://app.example.com"}}), Endpoint::Preflight, 0},
      {"no Host on a loopback listener", loopback, head("GET", "/healthz", {}), Endpoint::Refused, 403},
      {"two Hosts", loopback, head("GET", "/healthz", {host, host}), Endpoint::Refused, 400},
      {"two Hosts on a public listener", public_listener, head("GET", "/healthz", {host, {"host", "x"}}),
       Endpoint::Refused, 400},
      {"a foreign Host on metrics", loopback, head("GET", "/metrics", {{"host", "evil.example"}}), Endpoint::Refused, 403},
      {"any Host on a public listener", public_listener, head("GET", "/metrics", {{"host", "evil.example"}}),
       Endpoint::Metrics, 0},
      {"an allowed Host name", loopback, head("GET", "/healthz", {{"host", "MCP.example.com:443"}}), Endpoint::Health, 0},
      {"two Origins", loopback,
       head("POST", "/mcp", {host, token, json, {"origin", "http://localhost"}, {"origin", "http://localhost"}}, 10),
       Endpoint::Refused, 403},
      {"a foreign Origin on health", loopback, head("GET", "/healthz", {host, {"origin", "http://evil.example"}}),
       Endpoint::Refused, 403},
      {"no token: 401 before the method", loopback, head("GET", "/mcp", {host}), Endpoint::Refused, 401},
      {"no token, but the local one", local_token, head("POST", "/mcp", {host, json}, 10), Endpoint::Mcp, 0},
      {"two Authorization fields", local_token, head("POST", "/mcp", {host, json, token, token}, 10), Endpoint::Refused,
       401},
      {"not a bearer token", loopback, head("POST", "/mcp", {host, json, {"authorization", "Basic YTpi"}}, 10),
       Endpoint::Refused, 401},
      {"GET with a token", loopback, head("GET", "/mcp", {host, token}), Endpoint::Refused, 405},
      {"a body over the limit", loopback, head("POST", "/mcp", {host, token, json}, 1001), Endpoint::Refused, 413},
      {"not JSON", loopback, head("POST", "/mcp", {host, token, {"content-type", "text/plain"}}, 10), Endpoint::Refused,
       415},
      {"draining, past the listener", draining, head("POST", "/mcp", {host, token, json}, 10), Endpoint::Refused, 503},
      {"draining: health still answers", draining, head("GET", "/healthz", {host}), Endpoint::Health, 0},
      {"another path", loopback, head("GET", "/other", {host}), Endpoint::Refused, 404},
      {"POST on health", loopback, head("POST", "/healthz", {host}, 0), Endpoint::Refused, 405},
      {"metadata without servers", loopback, head("GET", "/.well-known/oauth-protected-resource", {host}),
       Endpoint::Refused, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Route r = route_request(c.head, c.policy);
    EXPECT_EQ(r.endpoint, c.endpoint);
    if (c.endpoint == Endpoint::Refused) {
      EXPECT_EQ(r.refusal.status, c.status);
    }
  }
}

TEST(HttpRouting, ChallengesAndMetadataNameTheAddressTheClientUsed) {
  const std::vector<std::string> servers = {"https://auth.example.com"}, none;
  RoutePolicy plain{.authorization_servers = &none};
  RoutePolicy oauth{.authorization_servers = &servers, .scheme = "https"};
  auto h = head("POST", "/mcp", {{"host", "mcp.example.com"}});
  EXPECT_EQ(www_authenticate(h, plain), "Bearer");
  EXPECT_EQ(www_authenticate(h, plain, "invalid_token"), R"(Bearer error="invalid_token")");
  EXPECT_EQ(www_authenticate(h, oauth, "invalid_token"),
            R"(Bearer error="invalid_token", resource_metadata="https://mcp.example.com/.well-known/oauth-protected-resource/mcp")");
  EXPECT_EQ(www_authenticate(head("GET", "/mcp", {{"host", "a\"b"}}), oauth),
            R"(Bearer resource_metadata="https://ab/.well-known/oauth-protected-resource/mcp")");
  EXPECT_EQ(resource_metadata_json(h, oauth),
            R"({"resource":"https://mcp.example.com/mcp","authorization_servers":["https://auth.example.com"],)"
            R"("bearer_methods_supported":["header"]})");
  EXPECT_EQ(route_request(head("GET", "/.well-known/oauth-protected-resource/mcp", {{"host", "localhost"}}), oauth).endpoint,
            Endpoint::ResourceMetadata);
}

TEST(HttpRouting, TrustedProxyNetworks) {
  std::string error;
  auto networks = parse_networks({"10.0.0.0/8", "192.0.2.7", "fd00::/8"}, error);
  ASSERT_TRUE(networks) << error;
  struct Case {
    const char* address;
    bool trusted;
  } cases[] = {{"10.1.2.3", true},   {"11.0.0.1", false},          {"192.0.2.7", true}, {"192.0.2.8", false},
               {"fd12::1", true},    {"fe80::1", false},           {"::ffff:10.9.9.9", true}, {"garbage", false}};
  for (const auto& c : cases) EXPECT_EQ(in_networks(c.address, *networks), c.trusted) << c.address;
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "example.com", "::1/129"}) {
    EXPECT_FALSE(parse_networks({bad}, error)) << bad;
  }
}

TEST(HttpRouting, AnswerHeadsCarryLengthAndConnection) {
  Reply reply{.status = 503, .fields = {{"Retry-After", "1"}}, .content_type = "application/json", .body = "{}"};
  EXPECT_EQ(serialize_head(reply, false, false),
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n");
  Reply empty{.status = 204};
  EXPECT_EQ(serialize_head(empty, true, true), "HTTP/1.0 204 No Content\r\nConnection: keep-alive\r\n\r\n");
}

// Whether an answer may become an event stream, from the Accept fields.
TEST(HttpRouting, EventStreamsOnlyWhereAcceptNamesThem) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"application/json, text/event-stream"}, true},
      {{"application/json", "Text/Event-Stream"}, true},  // a second field, any case
      {{"text/event-stream;q=0.5"}, true},
      {{"text/event-stream; q=0"}, false},
      {{"text/event-stream;q=0.000, application/json"}, false},
      {{"application/json"}, false},
      {{"*/*"}, false},  // only a client that names the stream gets one
      {{"text/event-streams"}, false},
      {{}, false},
  };
  for (const auto& [accepts, expected] : cases) {
    RequestHead h = head("POST", "/mcp", {});
    for (const auto& a : accepts) h.fields.emplace_back("accept", a);
    EXPECT_EQ(accepts_event_stream(h), expected) << ::testing::PrintToString(accepts);
  }
}

TEST(HttpRouting, EventStreamFraming) {
  EXPECT_EQ(event_stream_head({{"Vary", "Origin"}}, false),
            "HTTP/1.1 200 OK\r\nVary: Origin\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "X-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  // 0x1c: "event: message\ndata: " (21) + 5 + "\n\n"
  EXPECT_EQ(event_chunk("{\"a\"}", false), "1c\r\nevent: message\ndata: {\"a\"}\n\n\r\n");
  EXPECT_EQ(event_chunk("{}", true), "19\r\nevent: message\ndata: {}\n\n\r\n0\r\n\r\n");
}

}  // namespace
