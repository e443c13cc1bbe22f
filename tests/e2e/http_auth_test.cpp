// How the HTTP endpoint speaks about tokens: the challenges of its 401
// answers, a token the platform refuses, the OAuth protected-resource
// metadata, the settings refused at start-up, and whose addresses the
// access log believes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_server.hpp"
#include "mock_platform.hpp"

namespace {

using qeltest::HttpServer;
using qeltest::MockPlatform;
using qeltest::modern_body;
using qeltest::modern_headers;
using Json = nlohmann::json;

// A tools/call for qel_get_repository with JSON-RPC id 1, reused as the request that meets each
// authorization check below.
const std::string kCall = modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"})");

TEST(HttpAuth, ChallengesNameTheResourceMetadataWhenThereIsSome) {
  MockPlatform mock;
  // Every platform request is answered with 401, so a call that carries any token reaches the
  // refused-token path.
  mock.on("GET", "/g/r", {{.status = 401, .body = "expired"}});
  // Runs once without authorization servers and once with two, because only the second setup
  // publishes metadata and names it in challenges.
  for (bool with_metadata : {false, true}) {
    SCOPED_TRACE(with_metadata ? "with authorization servers" : "without");
    std::vector<std::string> args;
    if (with_metadata) args = {"--authorization-server", "https://auth.example.com", "--authorization-server", "https://b.example"};
    HttpServer server(mock, args);
    // The server listens on a port picked at start-up, so the base URL is built from that port.
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    std::string metadata = base + "/.well-known/oauth-protected-resource/mcp";
    // named follows an error parameter and so starts with a comma; only follows the bare scheme
    // and so starts with a space. Both are empty when there is no metadata.
    std::string named = with_metadata ? ", resource_metadata=\"" + metadata + "\"" : "";
    std::string only = with_metadata ? " resource_metadata=\"" + metadata + "\"" : "";

    // The platform refuses the token: an HTTP 401 the client understands.
    auto expired = server.post(kCall, modern_headers("tools/call", "qel_get_repository", "old-token"));
    // A token the platform refuses gives HTTP 401 with error="invalid_token". The body still
    // answers request id 1, because the body was read.
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.header("www-authenticate"), "Bearer error=\"invalid_token\"" + named);
    EXPECT_EQ(Json::parse(expired.body)["id"], 1);
    // The body must not carry the shell hint to export QEL_TOKEN.
    EXPECT_EQ(expired.body.find("export QEL_TOKEN"), std::string::npos);

    // An empty token counts as no credentials, so the challenge is the bare scheme with no error
    // parameter.
    auto missing = server.post(kCall, modern_headers("tools/call", "qel_get_repository", ""));
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.header("www-authenticate"), "Bearer" + only);
    // A JSON-RPC response (clients that check the shape drop anything else):
    // jsonrpc, an id (null: the body was never read) and one error.
    auto response = Json::parse(missing.body);
    EXPECT_EQ(response["jsonrpc"], "2.0");
    ASSERT_TRUE(response.contains("id"));
    EXPECT_TRUE(response["id"].is_null());
    EXPECT_FALSE(response.contains("result"));
    EXPECT_TRUE(response["error"]["code"].is_number_integer());
    // The error message tells the client which header form to send.
    EXPECT_NE(response["error"]["message"].get<std::string>().find("Authorization: Bearer <token>"), std::string::npos);
    // A Basic scheme gets error="invalid_request" rather than invalid_token.
    auto malformed = server.post(kCall, {{"Authorization", "Basic YTpi"}});
    EXPECT_EQ(malformed.status, 401);
    EXPECT_EQ(malformed.header("www-authenticate"), "Bearer error=\"invalid_request\"" + named);

    // Both well-known paths are checked: the root one and the one with /mcp appended.
    for (const char* path : {"/.well-known/oauth-protected-resource", "/.well-known/oauth-protected-resource/mcp"}) {
      auto doc = server.request("GET", path);
      EXPECT_EQ(doc.header("content-type"), "application/json") << path;
      // Parsing without exceptions gives a discarded value on bad JSON. is_object then fails and
      // prints the body, rather than the parse throwing.
      auto parsed = Json::parse(doc.body, nullptr, false);
      ASSERT_TRUE(parsed.is_object()) << doc.body;
      if (with_metadata) {
        EXPECT_EQ(doc.status, 200);
        // RFC 9728 §3.3: the resource the well-known path was made from.
        EXPECT_EQ(parsed["resource"], std::string(path).ends_with("/mcp") ? base + "/mcp" : base);
        // The servers appear in the order their flags were given.
        EXPECT_EQ(parsed["authorization_servers"], Json::parse(R"(["https://auth.example.com","https://b.example"])"));
      } else {
        // Without servers neither document exists, and the 404 still carries a JSON error object.
        EXPECT_EQ(doc.status, 404);
        EXPECT_TRUE(parsed.contains("error"));
      }
    }
  }
}

TEST(HttpAuth, AuthorizationServersComeFromTheEnvironmentToo) {
  MockPlatform mock;
  auto options = qeltest::ServerProcess::for_mock(mock, "");
  options.args.insert(options.args.end(), {"--http", "127.0.0.1:0"});
  // The variable is a comma-separated list; the space after the comma is trimmed, as the expected
  // array shows.
  options.env["QEL_AUTHORIZATION_SERVERS"] = "https://a.example, https://b.example";
  HttpServer server(options);
  auto doc = Json::parse(server.request("GET", "/.well-known/oauth-protected-resource").body);
  EXPECT_EQ(doc["authorization_servers"], Json::parse(R"(["https://a.example","https://b.example"])"));
}

TEST(HttpAuth, AWildcardOriginWithTheLocalTokenIsRefusedAtStartUp) {
  MockPlatform mock;
  auto options = qeltest::ServerProcess::for_mock(mock);
  // A wildcard anywhere in the origin list, here after a concrete origin, conflicts with
  // --http-local-token.
  options.args.insert(options.args.end(), {"--http", "127.0.0.1:0", "--http-local-token", "--allowed-origins", "https://a.example,*"});
  qeltest::ServerProcess bad(options);
  EXPECT_EQ(bad.wait_exit(), 2);
  std::string err = bad.stderr_text();
  EXPECT_NE(err.find("--allowed-origins '*' cannot be combined with --http-local-token"), std::string::npos) << err;
}

// Behind a proxy the published URLs name the public origin: the one
// --public-url gives, else the X-Forwarded-Proto and -Host of a trusted
// proxy; an untrusted peer's forwarded fields change nothing.
TEST(HttpAuth, MetadataNamesThePublicOriginBehindAProxy) {
  MockPlatform mock;
  const HttpServer::Headers forwarded = {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "mcp.example.com"}};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string origin;  // empty: the address the test connects to
  } cases[] = {
      {"no proxy trusted", {}, ""},
      {"a trusted proxy", {"--trusted-proxies", "127.0.0.1"}, "https://mcp.example.com"},
      {"--public-url", {"--public-url", "https://public.example.org/", "--trusted-proxies", "127.0.0.1"},
       "https://public.example.org"},
  };
  // In each case the challenge and both resource values must name the same origin.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An authorization server is added to every case, so the metadata documents and
    // resource_metadata challenges exist.
    c.args.insert(c.args.end(), {"--authorization-server", "https://auth.example.com"});
    HttpServer server(mock, c.args);
    // Without a public origin, the resource names the loopback address and port the test connected
    // to, even though forwarded fields were sent.
    std::string origin = c.origin.empty() ? "http://127.0.0.1:" + std::to_string(server.port()) : c.origin;
    // There is no Authorization header, so the challenge is the bare Bearer scheme with
    // resource_metadata.
    auto missing = server.post(kCall, {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "mcp.example.com"}});
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.header("www-authenticate"),
              "Bearer resource_metadata=\"" + origin + "/.well-known/oauth-protected-resource/mcp\"");
    auto endpoint = Json::parse(server.request("GET", "/.well-known/oauth-protected-resource/mcp", forwarded).body);
    EXPECT_EQ(endpoint["resource"], origin + "/mcp");
    auto root = Json::parse(server.request("GET", "/.well-known/oauth-protected-resource", forwarded).body);
    // The root document names the bare origin.
    EXPECT_EQ(root["resource"], origin);
  }
  auto options = qeltest::ServerProcess::for_mock(mock, "");
  // A --public-url that carries a path is refused at start-up with exit code 2.
  options.args.insert(options.args.end(), {"--http", "127.0.0.1:0", "--public-url", "https://mcp.example.com/mcp"});
  qeltest::ServerProcess bad(options);
  EXPECT_EQ(bad.wait_exit(), 2);
  EXPECT_NE(bad.stderr_text().find("--public-url"), std::string::npos) << bad.stderr_text();
}

// OAuth-capable clients look for an authorization server and try to
// register before they send the header they were configured with: they
// get a JSON 404 in OAuth's error form that says what to do instead.
TEST(HttpAuth, AuthorizationServerPathsSayToSendTheToken) {
  MockPlatform mock;
  HttpServer server(mock);
  const std::pair<const char*, const char*> requests[] = {
      {"GET", "/.well-known/oauth-authorization-server"},
      {"GET", "/.well-known/oauth-authorization-server/mcp"},
      {"GET", "/.well-known/openid-configuration"},
      {"GET", "/.well-known/openid-configuration/mcp"},
      {"POST", "/register"},
  };
  for (const auto& [method, path] : requests) {
    SCOPED_TRACE(path);
    // The registration path gets a POST whose body is shaped like a client registration; the
    // discovery paths get a GET.
    auto reply = std::string(method) == "POST"
                     ? server.post(R"({"client_name":"x","redirect_uris":["http://localhost:1/cb"]})", {}, "application/json",
                                   path)
                     : server.request(method, path);
    // Each path gets a 404 carrying OAuth's invalid_request error in JSON, and the description
    // names the header to send.
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    auto body = Json::parse(reply.body);
    EXPECT_EQ(body["error"], "invalid_request");
    EXPECT_NE(body["error_description"].get<std::string>().find("Authorization: Bearer <token>"), std::string::npos)
        << reply.body;
  }
}

TEST(HttpAuth, ForwardedForIsLoggedOnlyFromTrustedProxies) {
  MockPlatform mock;
  for (bool trusted : {false, true}) {
    std::vector<std::string> args;
    if (trusted) args = {"--trusted-proxies", "10.0.0.0/8,127.0.0.1"};
    HttpServer server(mock, args);
    // The forwarded field holds two addresses separated by a comma and a space.
    server.request("GET", "/healthz", {{"X-Forwarded-For", "203.0.113.7, 10.1.2.3"}});
    std::string log = server.process().stderr_text_once("GET /healthz 200");
    // The peer address is logged in both runs.
    EXPECT_NE(log.find("peer=127.0.0.1"), std::string::npos) << log;
    // The forwarded chain is logged, with the space after the comma removed, only when the peer is
    // trusted.
    EXPECT_EQ(log.find("forwarded_for=203.0.113.7,10.1.2.3") != std::string::npos, trusted) << log;
  }
  auto options = qeltest::ServerProcess::for_mock(mock, "");
  // A /33 prefix is longer than the 32 bits of an IPv4 address, so the list is refused and the
  // process exits with code 2.
  options.args.insert(options.args.end(), {"--http", "127.0.0.1:0", "--trusted-proxies", "10.0.0.0/33"});
  qeltest::ServerProcess bad(options);
  EXPECT_EQ(bad.wait_exit(), 2);
}

}  // namespace
