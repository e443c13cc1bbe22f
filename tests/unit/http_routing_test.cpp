// route_request() over tables of request heads: which endpoint, or which
// refusal, for each combination of path, method, Host, Origin and token;
// the challenges and the metadata document; trusted-proxy networks; and
// the status line and fields written for an answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transport/http/routing.hpp"
#include "transport/http/trusted_proxies.hpp"

namespace {

using namespace qel::transport::http;

// Builds a head from method, target and fields, where length is the declared body length, as the
// 413 row shows. The RequestHead literals below add a fifth value, which their rows describe as
// HTTP/1.0 (10) or HTTP/1.1 (11); head() leaves it at the default, which the no-Host row treats as
// HTTP/1.1.
RequestHead head(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> fields,
                 std::optional<std::uint64_t> length = std::nullopt) {
  return {std::move(method), std::move(target), std::move(fields), length};
}

// Each row routes one head under one policy. The refusal rows also show which check wins, such as
// 401 for a missing token coming before 405 for GET.
TEST(HttpRouting, EachHeadGetsItsEndpointOrRefusal) {
  // The empty list none stands for no authorization servers, which leaves the metadata path
  // refused with 404.
  const std::vector<std::string> hosts = {"mcp.example.com"}, origins = {"https://app.example.com"}, none;
  // With max_body_bytes 1000, a declared length of 1001 is one byte over and is refused with 413.
  RoutePolicy loopback{.loopback = true, .allowed_hosts = &hosts, .allowed_origins = &origins,
                       .authorization_servers = &none, .max_body_bytes = 1000};
  // Each variant copies the loopback policy and changes one member, so its rows differ from the
  // loopback ones by that member alone.
  RoutePolicy local_token = loopback;
  // With local_token, a call without Authorization goes through, yet two Authorization fields
  // still get 401.
  local_token.local_token = true;
  RoutePolicy draining = loopback;
  // While refusing new work, calls get 503 but health still answers.
  draining.refuse_new_work = true;
  RoutePolicy public_listener = loopback;
  // Off loopback, any single Host passes, but two Hosts, or no Host in HTTP/1.1, still get 400.
  public_listener.loopback = false;

  const std::pair<std::string, std::string> host{"host", "127.0.0.1:8080"}, token{"authorization", "Bearer t"},
      json{"content-type", "application/json"};
  struct Case {
    const char* what;
    RoutePolicy policy;
    RequestHead head;
    Endpoint endpoint;
    // Compared only for Refused rows, and 0 elsewhere.
    int status;  // of the refusal
  } cases[] = {
      {"a call", loopback, head("POST", "/mcp", {host, token, json}, 10), Endpoint::Mcp, 0},
      {"a call with a query", loopback, head("POST", "/mcp?x=1", {host, token, json}, 10), Endpoint::Mcp, 0},
      {"health", loopback, head("GET", "/healthz", {host}), Endpoint::Health, 0},
      {"readiness by HEAD", loopback, head("HEAD", "/readyz", {host}), Endpoint::Ready, 0},
      {"metrics", loopback, head("GET", "/metrics", {host}), Endpoint::Metrics, 0},
      {"preflight without a token", loopback,
       head("OPTIONS", "/mcp", {host, {"origin", "https://app.example.com"}}), Endpoint::Preflight, 0},
      {"no Host in HTTP/1.1: malformed (RFC 9112 §3.2)", loopback, head("GET", "/healthz", {}), Endpoint::Refused, 400},
      {"no Host in HTTP/1.0 on a loopback listener", loopback, RequestHead{"GET", "/healthz", {}, {}, 10},
       Endpoint::Refused, 403},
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
      {"HTTP/1.1 without Host on a public listener", public_listener, RequestHead{"GET", "/healthz", {}, {}, 11},
       Endpoint::Refused, 400},
      {"HTTP/1.0 without Host on a public listener", public_listener, RequestHead{"GET", "/healthz", {}, {}, 10},
       Endpoint::Health, 0},
      {"Transfer-Encoding: chunked", loopback, head("POST", "/mcp", {host, token, json, {"transfer-encoding", "Chunked"}}),
       Endpoint::Mcp, 0},
      {"Transfer-Encoding: identity", loopback,
       head("POST", "/mcp", {host, token, json, {"transfer-encoding", "identity"}}), Endpoint::Refused, 400},
      {"Transfer-Encoding: gzip", loopback, head("GET", "/healthz", {host, {"transfer-encoding", "gzip"}}),
       Endpoint::Refused, 400},
      {"Transfer-Encoding: xchunked", loopback,
       head("POST", "/mcp", {host, token, json, {"transfer-encoding", "xchunked"}}), Endpoint::Refused, 400},
      {"Transfer-Encoding: chunked, identity", loopback,
       head("POST", "/mcp", {host, token, json, {"transfer-encoding", "chunked, identity"}}), Endpoint::Refused, 400},
      {"Transfer-Encoding: gzip, chunked", loopback,
       head("POST", "/mcp", {host, token, json, {"transfer-encoding", "gzip, chunked"}}), Endpoint::Refused, 400},
      {"two Transfer-Encoding fields", loopback,
       head("POST", "/mcp", {host, token, json, {"transfer-encoding", "chunked"}, {"transfer-encoding", "chunked"}}),
       Endpoint::Refused, 400},
      {"OAuth server discovery", loopback, head("GET", "/.well-known/oauth-authorization-server", {host}),
       Endpoint::Refused, 404},
      {"client registration", loopback, head("POST", "/register", {host, json}, 2), Endpoint::Refused, 404},
  };
  // For rows that are not refusals only the endpoint is compared, and the refusal member is not
  // checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Route r = route_request(c.head, c.policy);
    EXPECT_EQ(r.endpoint, c.endpoint);
    if (c.endpoint == Endpoint::Refused) {
      EXPECT_EQ(r.refusal.status, c.status);
    }
  }
}

// www_authenticate adds error= only when given an error code, and resource_metadata only when the
// policy lists authorization servers. Its URL is the scheme, the request's Host and the fixed
// well-known path.
TEST(HttpRouting, ChallengesAndMetadataNameTheAddressTheClientUsed) {
  const std::vector<std::string> servers = {"https://auth.example.com"}, none;
  // No servers, so the challenge is bare Bearer.
  RoutePolicy plain{.authorization_servers = &none};
  RoutePolicy oauth{.authorization_servers = &servers, .scheme = "https"};
  auto h = head("POST", "/mcp", {{"host", "mcp.example.com"}});
  EXPECT_EQ(www_authenticate(h, plain), "Bearer");
  EXPECT_EQ(www_authenticate(h, plain, "invalid_token"), R"(Bearer error="invalid_token")");
  EXPECT_EQ(www_authenticate(h, oauth, "invalid_token"),
            R"(Bearer error="invalid_token", resource_metadata="https://mcp.example.com/.well-known/oauth-protected-resource/mcp")");
  // A quote in Host is dropped rather than copied into the quoted parameter, so a"b becomes ab.
  EXPECT_EQ(www_authenticate(head("GET", "/mcp", {{"host", "a\"b"}}), oauth),
            R"(Bearer resource_metadata="https://ab/.well-known/oauth-protected-resource/mcp")");
  // The resource is the origin plus the path after the well-known prefix, here /mcp.
  EXPECT_EQ(resource_metadata_json(head("GET", "/.well-known/oauth-protected-resource/mcp", {{"host", "mcp.example.com"}}), oauth),
            R"({"resource":"https://mcp.example.com/mcp","authorization_servers":["https://auth.example.com"],)"
            R"("bearer_methods_supported":["header"]})");
  // With servers listed, the well-known path routes to ResourceMetadata even though the request
  // carries no token.
  EXPECT_EQ(route_request(head("GET", "/.well-known/oauth-protected-resource/mcp", {{"host", "localhost"}}), oauth).endpoint,
            Endpoint::ResourceMetadata);
}

// Every JSON-RPC error body carries an id (null when the request had none
// we could read), so that clients take it for a response; the OAuth paths
// of an authorization server answer in OAuth's own error form.
TEST(HttpRouting, RefusalsAreResponsesTheirClientsCanRead) {
  // No servers, so the discovery and registration paths below are refused with 404.
  const std::vector<std::string> none;
  RoutePolicy policy{.loopback = true, .authorization_servers = &none, .max_body_bytes = 1000};
  // No Authorization field gives 401 with a JSON-RPC error whose id is null, since no body was
  // read.
  Route unauthorized = route_request(head("POST", "/mcp", {{"host", "localhost"}}), policy);
  ASSERT_EQ(unauthorized.refusal.status, 401);
  auto body = nlohmann::json::parse(unauthorized.refusal.body);
  EXPECT_EQ(body["jsonrpc"], "2.0");
  ASSERT_TRUE(body.contains("id"));
  EXPECT_TRUE(body["id"].is_null());
  EXPECT_TRUE(body["error"]["code"].is_number_integer());
  // The message names the Authorization: Bearer field, so a client can see what it has to send.
  EXPECT_NE(body["error"]["message"].get<std::string>().find("Authorization: Bearer"), std::string::npos);

  // The plain and the /mcp-suffixed discovery paths, the OpenID one and registration, each asked
  // for with GET.
  for (const char* path : {"/.well-known/oauth-authorization-server", "/.well-known/oauth-authorization-server/mcp",
                           "/.well-known/openid-configuration", "/register"}) {
    SCOPED_TRACE(path);
    Route r = route_request(head("GET", path, {{"host", "localhost"}}), policy);
    EXPECT_EQ(r.refusal.status, 404);
    EXPECT_EQ(r.refusal.content_type, "application/json");
    auto oauth = nlohmann::json::parse(r.refusal.body);
    EXPECT_EQ(oauth["error"], "invalid_request");
    EXPECT_NE(oauth["error_description"].get<std::string>().find("Authorization: Bearer <token>"), std::string::npos);
  }
}

// An absolute-form target is taken (RFC 9112 §3.2.2): its path is routed
// and its authority replaces Host, for the Host check too.
TEST(HttpRouting, AbsoluteFormTargetsAreTaken) {
  // Each row gives the target and fields, then the path and the single Host expected after
  // adopt_absolute_form.
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string path, host;
  } cases[] = {
      {"http://127.0.0.1:8080/mcp", {{"host", "127.0.0.1:8080"}}, "/mcp", "127.0.0.1:8080"},
      {"HTTP://localhost/healthz?x=1", {}, "/healthz?x=1", "localhost"},
      {"https://evil.example/mcp", {{"host", "localhost"}}, "/mcp", "evil.example"},
      {"http://user@localhost:1", {}, "/", "localhost:1"},
      {"http://localhost?q", {}, "/?q", "localhost"},
      {"/mcp", {{"host", "localhost"}}, "/mcp", "localhost"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    RequestHead h = head("POST", c.target, c.fields);
    adopt_absolute_form(h);
    EXPECT_EQ(h.target, c.path);
    // Exactly one Host remains even when the request already had one, so the authority replaces
    // the field rather than adding a second that would be refused.
    EXPECT_EQ(h.count("host"), 1u);
    EXPECT_EQ(h.get("host").value_or(""), c.host);
  }
  const std::vector<std::string> none;
  // On loopback with an empty Host list, the Host checked after adoption is the target's
  // evil.example, which gets 403 although the field said localhost.
  RoutePolicy loopback{.loopback = true, .allowed_hosts = &none, .authorization_servers = &none};
  RequestHead foreign = head("GET", "http://evil.example/healthz", {{"host", "localhost"}});
  adopt_absolute_form(foreign);
  EXPECT_EQ(route_request(foreign, loopback).refusal.status, 403);
}

// The URLs we publish name the origin the client reached: --public-url, or
// a trusted proxy's X-Forwarded-Proto/-Host, or Host; the metadata's
// resource is the URL its well-known path was made from (RFC 9728 §3.3).
TEST(HttpRouting, PublishedUrlsNameThePublicOrigin) {
  // Only the first item of the X-Forwarded-Host list, mcp.example.com, is used, and only from a
  // trusted peer.
  const std::vector<std::string> servers = {"https://auth.example.com"};
  const RequestHead proxied = head("GET", "/.well-known/oauth-protected-resource/mcp",
                                   {{"host", "localhost"}, {"x-forwarded-host", "mcp.example.com, inner.example"}});
  struct Case {
    const char* what;
    RoutePolicy policy;
    std::string origin;
  } cases[] = {
      {"Host alone", {.authorization_servers = &servers}, "http://localhost"},
      {"a trusted proxy", {.authorization_servers = &servers, .scheme = "https", .trusted_peer = true},
       "https://mcp.example.com"},
      {"an untrusted peer's X-Forwarded-Host", {.authorization_servers = &servers, .scheme = "http"}, "http://localhost"},
      {"--public-url over all",
       {.authorization_servers = &servers, .trusted_peer = true, .public_url = "https://public.example:8443"},
       "https://public.example:8443"},
  };
  // Each row checks the origin three ways: directly, in the challenge's resource_metadata URL, and
  // as the resource of both metadata paths. The bare well-known path gives the origin alone, and
  // the /mcp one appends /mcp.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(published_origin(proxied, c.policy), c.origin);
    EXPECT_EQ(www_authenticate(proxied, c.policy),
              "Bearer resource_metadata=\"" + c.origin + "/.well-known/oauth-protected-resource/mcp\"");
    auto endpoint = nlohmann::json::parse(resource_metadata_json(proxied, c.policy));
    EXPECT_EQ(endpoint["resource"], c.origin + "/mcp");
    RequestHead root = proxied;
    root.target = "/.well-known/oauth-protected-resource";
    EXPECT_EQ(nlohmann::json::parse(resource_metadata_json(root, c.policy))["resource"], c.origin);
  }
  // Even from a trusted peer, a forwarded host with a quote or a blank is ignored and Host is used
  // instead.
  RoutePolicy trusted{.authorization_servers = &servers, .trusted_peer = true};
  EXPECT_EQ(published_origin(head("GET", "/", {{"host", "localhost"}, {"x-forwarded-host", "a\"b c"}}), trusted),
            "http://localhost");

  // parse_public_url lowercases the host and drops a trailing slash. It rejects any other path,
  // userinfo, a scheme other than http or https, a missing scheme and an empty host.
  const std::pair<std::string, std::optional<std::string>> urls[] = {
      {"https://MCP.example.com", "https://mcp.example.com"},
      {"https://mcp.example.com/", "https://mcp.example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://mcp.example.com/mcp", std::nullopt},
      {"https://user@mcp.example.com", std::nullopt},
      {"ftp://mcp.example.com", std::nullopt},
      {"mcp.example.com", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [url, origin] : urls) EXPECT_EQ(parse_public_url(url), origin) << url;
}

// parse_networks takes CIDR blocks or single addresses of either family, and fails on a prefix
// past the family's width, an empty prefix or a name. in_networks matches an IPv4-mapped IPv6
// address against IPv4 blocks and says false for text that is no address.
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

// Whose share of the body budget a request takes: only a trusted proxy may
// name the client, by the last address it appended.
TEST(HttpRouting, TheBudgetCountsTheClientATrustedProxyNames) {
  const std::pair<std::string, std::string> host{"host", "127.0.0.1"};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fields;
    bool trusted;
    const char* peer;
  } cases[] = {
      {"no proxy", {host}, false, "10.0.0.9"},
      {"an untrusted peer's claim", {host, {"x-forwarded-for", "198.51.100.2"}}, false, "10.0.0.9"},
      {"a trusted proxy without the field", {host}, true, "10.0.0.9"},
      {"one address", {host, {"x-forwarded-for", "198.51.100.2"}}, true, "198.51.100.2"},
      {"the last of a list, blanks trimmed", {host, {"x-forwarded-for", "203.0.113.1, 198.51.100.2 "}}, true,
       "198.51.100.2"},
      {"the last of several fields", {{"x-forwarded-for", "203.0.113.1"}, host, {"x-forwarded-for", "198.51.100.3"}},
       true, "198.51.100.3"},
      {"an empty last item", {host, {"x-forwarded-for", "203.0.113.1, "}}, true, "10.0.0.9"},
  };
  // budget_peer takes the last X-Forwarded-For item across all such fields, trimmed of blanks.
  // With an untrusted peer, no field or an empty last item, it falls back to the connection's own
  // address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(budget_peer(head("POST", "/mcp", c.fields), c.trusted, "10.0.0.9"), c.peer);
  }
}

// Going by the two results, the first flag asks for keep-alive and the second for HTTP/1.0.
// Closing on 1.1 writes Connection: close, and keep-alive on 1.0 writes Connection: keep-alive.
// Extra fields come before Content-Type and Content-Length.
TEST(HttpRouting, AnswerHeadsCarryLengthAndConnection) {
  Reply reply{.status = 503, .fields = {{"Retry-After", "1"}}, .content_type = "application/json", .body = "{}"};
  EXPECT_EQ(serialize_head(reply, false, false),
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n");
  // A 204 with an empty body gets neither Content-Type nor Content-Length.
  Reply empty{.status = 204};
  EXPECT_EQ(serialize_head(empty, true, true), "HTTP/1.0 204 No Content\r\nConnection: keep-alive\r\n\r\n");
}

// Whether an answer may become an event stream, from the Accept fields.
TEST(HttpRouting, EventStreamsOnlyWhereAcceptNamesThem) {
  // A stream is allowed only when some Accept item names text/event-stream exactly, in any case
  // and in any Accept field, with a nonzero q; q=0 and q=0.000 both count as zero.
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
    // Each string becomes its own accept field, so the two-string row checks that the fields are
    // read together.
    for (const auto& a : accepts) h.fields.emplace_back("accept", a);
    EXPECT_EQ(accepts_event_stream(h), expected) << ::testing::PrintToString(accepts);
  }
}

TEST(HttpRouting, EventStreamFraming) {
  // Here the head is HTTP/1.1 200, the given fields come first, the body is chunked, and false
  // adds Connection: close.
  EXPECT_EQ(event_stream_head({{"Vary", "Origin"}}, false),
            "HTTP/1.1 200 OK\r\nVary: Origin\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "X-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
  // 0x1c: "event: message\ndata: " (21) + 5 + "\n\n"
  EXPECT_EQ(event_chunk("{\"a\"}", false), "1c\r\nevent: message\ndata: {\"a\"}\n\n\r\n");
  // The last event is followed by the zero-length chunk that ends the body; its chunk is 21 + 2 +
  // 2 = 25 bytes, which is 19 in hex.
  EXPECT_EQ(event_chunk("{}", true), "19\r\nevent: message\ndata: {}\n\n\r\n0\r\n\r\n");
}

}  // namespace
