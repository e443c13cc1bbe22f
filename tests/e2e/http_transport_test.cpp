// The server in HTTP mode: both protocol eras on POST /mcp without sessions,
// the status of every refusal, per-request tokens, the checks against
// cross-site and rebinding attacks, limits, cancellation by disconnect, the
// operator's endpoints and the graceful shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_server.hpp"
#include "mock_platform.hpp"
#include "tool_table.hpp"

namespace {

using qeltest::HttpServer;
using qeltest::MockPlatform;
using qeltest::modern_body;
using qeltest::modern_headers;
using qeltest::RawConnection;
using Json = nlohmann::json;

// The exact instructions text the server returns in the initialize result. The first test compares
// that whole reply byte for byte, so this constant must match the server's text exactly.
constexpr const char* kInstructions =
    "QEL MCP Server — 在命令行中通过 MCP 协议管理 QEL 平台资源（Issue / PR / 仓库 / 构建等）";

// Builds a handshake-era JSON-RPC request by plain string concatenation. params is spliced in as
// raw text, so it must already be valid JSON (an empty object by default), and method is inserted
// unescaped. For example, legacy_body(2, "tools/list") yields
// {"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}.
std::string legacy_body(int id, const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

// A header list that holds only an Authorization bearer header. It is used where the request must
// carry no protocol-version, Mcp-Method or Mcp-Name headers.
HttpServer::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Parses with exceptions turned off. A body that is not JSON gives a discarded value, which is not
// an object, so the result is 0. An object with no error member also gives 0. So 0 means "no
// JSON-RPC error", the same convention Case::code uses below.
int error_code(const std::string& body) {
  auto parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("error")) return 0;
  return parsed["error"]["code"].get<int>();
}

// One server answers both eras over plain POSTs. A handshake-era client initializes, notifies,
// lists and calls with token t1. A stateless-revision client then discovers and calls with token
// t2. No session is created or needed between any of these requests.
TEST(HttpTransport, BothErasAreServedWithoutSessions) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = R"({"path":"g/r","name":"r","id":"1"})"}});
  HttpServer server(mock);

  // The initialize reply must be plain JSON with no Mcp-Session-Id header. That missing header is
  // what makes every later request stand on its own.
  auto init = server.post(legacy_body(1, "initialize", R"({"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}})"),
                          bearer("t1"));
  EXPECT_EQ(init.status, 200);
  EXPECT_EQ(init.header("content-type"), "application/json");
  EXPECT_FALSE(init.has_header("mcp-session-id"));
  EXPECT_EQ(init.body, std::string(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},)") +
                           R"("serverInfo":{"name":"qelkit-mcp","version":"1.0.0"},"instructions":")" + kInstructions + R"("}})");

  // The initialized notification carries no id, so nothing is answered: the status is 202 and the
  // body is empty.
  auto initialized = server.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", bearer("t1"));
  EXPECT_EQ(initialized.status, 202);
  EXPECT_EQ(initialized.body, "");

  // Later requests need no session; a session id the client made up is ignored.
  HttpServer::Headers legacy = {{"Authorization", "Bearer t1"}, {"MCP-Protocol-Version", "2025-11-25"},
                                {"Mcp-Session-Id", "made-up"}};
  auto list = server.post(legacy_body(2, "tools/list"), legacy);
  EXPECT_EQ(list.status, 200);
  // The listed tools are counted against the tool table's default count, so adding or removing a
  // tool does not break this check.
  EXPECT_EQ(Json::parse(list.body)["result"]["tools"].size(), qeltest::default_tool_count());
  auto call = server.post(legacy_body(3, "tools/call", R"({"name":"qel_get_repository","arguments":{"repo":"g/r"}})"), legacy);
  EXPECT_EQ(call.status, 200);
  // The mock answered with keys ordered path, name, id, but the expected text has id, name, path.
  // This shows the server parses the platform's JSON and serializes it again, rather than passing
  // the bytes through.
  EXPECT_EQ(call.body, R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"id\":\"1\",\"name\":\"r\",\"path\":\"g/r\"}"}],"isError":false}})");

  // modern_body and modern_headers build the stateless-revision request with its _meta and
  // headers. supportedVersions must list the newer revision first, then the handshake-era one.
  auto discover = server.post(modern_body(4, "server/discover"), modern_headers("server/discover"));
  EXPECT_EQ(discover.status, 200);
  EXPECT_EQ(Json::parse(discover.body)["result"]["supportedVersions"], Json::parse(R"(["2026-07-28","2025-11-25"])"));
  // The fourth argument to modern_headers carries the caller's token. Here it is t2, which differs
  // from the t1 used by the handshake-era requests above.
  auto modern_call = server.post(modern_body(5, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"})"),
                                 modern_headers("tools/call", "qel_get_repository", "t2"));
  EXPECT_EQ(modern_call.status, 200);
  auto result = Json::parse(modern_call.body)["result"];
  EXPECT_EQ(result["resultType"], "complete");
  EXPECT_EQ(result["content"][0]["text"], R"({"id":"1","name":"r","path":"g/r"})");

  // Only the two tools/call requests reach the platform; initialize, list and discover are
  // answered locally. So exactly two platform requests exist, and each must carry the bearer token
  // of the MCP request that caused it.
  auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer t1");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer t2");
}

// A table of refused and accepted requests, each paired with the HTTP status and the JSON-RPC
// error code the server must give.
TEST(HttpTransport, EveryRefusalHasItsStatusAndError) {
  MockPlatform mock;
  HttpServer server(mock);
  const std::string list = modern_body(1, "tools/list");
  const std::string call = modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"})");
  // Removes every header whose name matches exactly, then adds the new value back only when it is
  // non-empty. An empty value therefore means "drop this header", which the "missing" cases below
  // rely on.
  auto with = [](HttpServer::Headers h, std::string name, std::string value) {
    std::erase_if(h, [&](const auto& kv) { return kv.first == name; });
    if (!value.empty()) h.emplace_back(name, value);
    return h;
  };
  // One row of the table. what labels failures, and method, path, body, headers and content_type
  // go straight to server.request.
  struct Case {
    const char* what;
    std::string method, path, body;
    HttpServer::Headers headers;
    // The Content-Type sent with the body. It is empty for the bodiless GET and DELETE rows.
    std::string content_type;
    int status;
    int code;  // the JSON-RPC error code in the body, 0 for none
  } cases[] = {
      {"GET on the endpoint", "GET", "/mcp", "", bearer("t"), "", 405, -32600},
      {"DELETE on the endpoint", "DELETE", "/mcp", "", bearer("t"), "", 405, -32600},
      {"PUT on the endpoint", "PUT", "/mcp", list, modern_headers("tools/list"), "application/json", 405, -32600},
      {"another path", "POST", "/other", list, modern_headers("tools/list"), "application/json", 404, 0},
      {"not JSON by its type", "POST", "/mcp", list, modern_headers("tools/list"), "text/plain", 415, -32600},
      {"not JSON at all", "POST", "/mcp", "{nope", modern_headers("tools/list"), "application/json", 400, -32700},
      {"modern header, no _meta", "POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
       modern_headers("tools/list"), "application/json", 400, -32602},
      {"modern, missing capabilities", "POST", "/mcp",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       modern_headers("tools/list"), "application/json", 400, -32602},
      {"modern, unsupported version", "POST", "/mcp",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
       with(modern_headers("tools/list"), "MCP-Protocol-Version", "1900-01-01"), "application/json", 400, -32022},
      {"legacy, unsupported version header", "POST", "/mcp", legacy_body(1, "tools/list"),
       {{"Authorization", "Bearer t"}, {"MCP-Protocol-Version", "1999-01-01"}}, "application/json", 400, -32022},
      {"modern, unknown method", "POST", "/mcp", modern_body(1, "no/such"), modern_headers("no/such"),
       "application/json", 404, -32601},
      {"modern, a method the revision removed", "POST", "/mcp", modern_body(1, "ping"), modern_headers("ping"),
       "application/json", 404, -32601},
      {"Mcp-Method does not match", "POST", "/mcp", list, with(modern_headers("tools/list"), "Mcp-Method", "prompts/list"),
       "application/json", 400, -32020},
      {"Mcp-Method missing", "POST", "/mcp", list, with(modern_headers("tools/list"), "Mcp-Method", ""),
       "application/json", 400, -32020},
      {"MCP-Protocol-Version missing", "POST", "/mcp", list,
       with(modern_headers("tools/list"), "MCP-Protocol-Version", ""), "application/json", 400, -32020},
      {"Mcp-Name does not match", "POST", "/mcp", call, modern_headers("tools/call", "qel_get_issue"),
       "application/json", 400, -32020},
      {"Mcp-Name missing", "POST", "/mcp", call, modern_headers("tools/call"), "application/json", 400, -32020},
      {"Mcp-Name in bad base64", "POST", "/mcp", call, modern_headers("tools/call", "=?base64?!!!?="),
       "application/json", 400, -32020},
      {"Mcp-Name in base64", "POST", "/mcp", call,
       modern_headers("tools/call", "=?base64?cWVsX2dldF9yZXBvc2l0b3J5?="), "application/json", 200, 0},
      {"a task member in the call (ignored)", "POST", "/mcp",
       modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"},"task":{"ttl":1})"),
       modern_headers("tools/call", "qel_get_repository"), "application/json", 200, 0},
      {"a NUL byte after the JSON", "POST", "/mcp", list + std::string(1, '\0') + "xyz", modern_headers("tools/list"),
       "application/json", 400, -32700},
      {"a notification", "POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
       bearer("t"), "application/json", 202, 0},
      {"a response", "POST", "/mcp", R"({"jsonrpc":"2.0","id":9,"result":{}})", bearer("t"), "application/json", 202, 0},
  };
  // Registered after the table but before any request is sent. The two rows that expect 200 for
  // tools/call (the encoded name and the ignored task member) reach the platform for /g/r and need
  // this answer.
  mock.on("GET", "/g/r", {{.body = "{}"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // server.request is used instead of post so that each row can set its own HTTP method, path
    // and Content-Type.
    auto reply = server.request(c.method, c.path, c.headers, c.body, c.content_type);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // The Content-Type and error-code checks run only when a code is expected. The 404 for another
    // path has code 0, so its body and type go unchecked.
    if (c.code) {
      EXPECT_EQ(reply.header("content-type"), "application/json");
      EXPECT_EQ(error_code(reply.body), c.code) << reply.body;
    }
    // Notifications and responses from the client are acknowledged with 202 and must carry no body
    // at all.
    if (c.status == 202) {
      EXPECT_EQ(reply.body, "");
    }
    // Every 405 must name the allowed methods, which are exactly POST and OPTIONS.
    if (c.status == 405) {
      EXPECT_EQ(reply.header("allow"), "POST, OPTIONS");
    }
  }
  // This repeats the unsupported-version row outside the table, in order to inspect error.data.
  // That member must list the supported versions and echo back the requested one.
  auto unsupported = server.post(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
      {{"MCP-Protocol-Version", "1900-01-01"}, {"Mcp-Method", "tools/list"}, {"Authorization", "Bearer t"}});
  EXPECT_EQ(Json::parse(unsupported.body)["error"]["data"],
            Json::parse(R"({"supported":["2026-07-28","2025-11-25"],"requested":"1900-01-01"})"));
}

TEST(HttpTransport, LargeBodiesAreRefusedBeforeTheyAreRead) {
  MockPlatform mock;
  HttpServer server(mock);
  // Only the headers go out: the answer must come without the body.
  RawConnection announced(server.port());
  // Content-Length 5242880 is 5 × 1048576, or 5 MiB. Only the headers are sent, and a 413 must
  // arrive within 5 s. So the server has to refuse on the announced length alone, without waiting
  // for a body that never comes.
  announced.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Authorization: Bearer t\r\nContent-Length: 5242880\r\n\r\n");
  EXPECT_TRUE(announced.read_until("\r\n\r\n", 5000).starts_with("HTTP/1.1 413 "));

  // A chunked body is cut off once it passes the limit.
  RawConnection chunked(server.port());
  chunked.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Authorization: Bearer t\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The chunk-size line "100000" is hexadecimal for 1048576, which matches this chunk's length of
  // 1 << 20. Five chunks add up to 5 MiB, more than the padded body below that is accepted.
  std::string chunk(1 << 20, ' ');
  // The loop body is empty because the condition does the sending. The loop stops early as soon as
  // a send fails, which happens once the server has answered and stopped reading.
  for (int i = 0; i < 5 && chunked.send("100000\r\n" + chunk + "\r\n"); ++i) {
  }
  EXPECT_TRUE(chunked.read_until("\r\n\r\n", 5000).starts_with("HTTP/1.1 413 ")) << "chunked";

  // Just under the limit is fine (the body is JSON padded with blanks).
  std::string padded = modern_body(1, "tools/list") + std::string((4 << 20) - 1000, ' ');
  EXPECT_EQ(server.post(padded, modern_headers("tools/list")).status, 200);
}

TEST(HttpTransport, TokensBelongToTheirRequestOnly) {
  MockPlatform mock;
  // This makes 80 routes, one per caller, with delays of (i * 7) % 30 ms. For example, i = 4 gives
  // 28 ms and i = 5 gives 5 ms. The varied delays make answers finish out of order, so a token
  // attached to the wrong concurrent call would show up.
  for (const char* who : {"alice", "bob"}) {
    for (int i = 0; i < 40; ++i) {
      mock.on("GET", std::string("/") + who + "/r" + std::to_string(i), {{.body = "{}", .delay_ms = (i * 7) % 30}});
    }
  }
  HttpServer server(mock);
  const std::string alice = "tok-alice-1f9a", bob = "tok-bob-77c2";

  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 40; ++i) {
    for (auto [who, token] : {std::pair{"alice", alice}, std::pair{"bob", bob}}) {
      // Each thread gets its own copies of who, token and i. server and ok are shared by
      // reference, so ok must be atomic.
      callers.emplace_back([&, who = std::string(who), token = token, i] {
        std::string repo = who + "/r" + std::to_string(i);
        auto reply = server.post(modern_body(i, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":")" + repo + "\"}"),
                                 modern_headers("tools/call", "qel_get_repository", token));
        if (reply.status == 200 && Json::parse(reply.body)["result"]["isError"] == false) ++ok;
      });
    }
  }
  for (auto& t : callers) t.join();
  // All 80 calls (40 per caller) must succeed with isError false.
  EXPECT_EQ(ok.load(), 80);
  auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 80u);
  for (const auto& r : requests) {
    // Each platform path begins with the caller's name, so the token that request should carry can
    // be derived from the path alone.
    std::string expected = r.path().starts_with("/alice/") ? alice : bob;
    EXPECT_EQ(r.header("authorization"), "Bearer " + expected) << r.path();
  }

  // No token, or not a bearer token: 401 with a challenge; nothing is sent.
  mock.clear();
  const std::string list = modern_body(1, "tools/list");
  // modern_headers with an empty token sends no Authorization header, as the expected 401 shows.
  // The challenge must be exactly "Bearer".
  auto without = server.post(list, modern_headers("tools/list", "", ""));
  EXPECT_EQ(without.status, 401);
  EXPECT_EQ(without.header("www-authenticate"), "Bearer");
  // A non-bearer scheme is refused the same way. Its challenge only has to start with "Bearer",
  // leaving room for parameters.
  auto basic = server.post(list, {{"Authorization", "Basic YTpi"}, {"MCP-Protocol-Version", "2026-07-28"},
                                  {"Mcp-Method", "tools/list"}});
  EXPECT_EQ(basic.status, 401);
  EXPECT_TRUE(basic.header("www-authenticate").starts_with("Bearer"));
  EXPECT_TRUE(mock.requests().empty());

  // Tokens never reach the log.
  std::string log = server.process().stderr_text();
  EXPECT_EQ(log.find(alice), std::string::npos);
  EXPECT_EQ(log.find(bob), std::string::npos);
}

TEST(HttpTransport, LocalTokenIsOnlyForLoopbackAndYieldsToTheCallersOwn) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = "{}"}});
  // The server is started with --http-local-token and an operator token. A call that sends no
  // token falls back to the operator's token, while a call that sends its own token keeps it.
  HttpServer server(mock, {"--http-local-token"}, "operator-token");
  const std::string call = modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"})");
  EXPECT_EQ(server.post(call, modern_headers("tools/call", "qel_get_repository", "")).status, 200);
  EXPECT_EQ(server.post(call, modern_headers("tools/call", "qel_get_repository", "callers-own")).status, 200);
  auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer operator-token");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer callers-own");

  // The flag is only allowed on a loopback bind. With a wildcard or non-loopback address, the
  // process must exit with status 2 and name the offending flag on stderr.
  for (const char* address : {"0.0.0.0:0", "192.0.2.1:0"}) {
    auto options = qeltest::ServerProcess::for_mock(mock);
    options.args.insert(options.args.end(), {"--http", address, "--http-local-token"});
    qeltest::ServerProcess bad(options);
    EXPECT_EQ(bad.wait_exit(), 2) << address;
    EXPECT_NE(bad.stderr_text().find("--http-local-token"), std::string::npos);
  }
}

TEST(HttpTransport, OriginAndHostAreChecked) {
  MockPlatform mock;
  // One origin and one host are added to the allowed lists; loopback names are accepted without
  // being configured.
  HttpServer server(mock, {"--allowed-origins", "https://app.example.com", "--allowed-hosts", "mcp.example.com"});
  const std::string list = modern_body(1, "tools/list");
  // Appends the row's extra headers after the stateless-revision headers for tools/list.
  auto with = [](std::vector<std::pair<std::string, std::string>> extra) {
    auto h = modern_headers("tools/list");
    for (auto& e : extra) h.push_back(std::move(e));
    return h;
  };
  struct Case {
    std::vector<std::pair<std::string, std::string>> extra;
    int status;
    std::string allow_origin;  // the CORS header expected, empty for none
  } cases[] = {
      {{}, 200, ""},
      {{{"Origin", "http://evil.example"}}, 403, ""},
      {{{"Origin", "http://localhost.evil.example"}}, 403, ""},
      {{{"Origin", "null"}}, 403, ""},
      {{{"Origin", "http://localhost:5173"}}, 200, "http://localhost:5173"},
      {{{"Origin", "http://127.0.0.1:8080"}}, 200, "http://127.0.0.1:8080"},
      {{{"Origin", "https://[::1]"}}, 200, "https://[::1]"},
      {{{"Origin", "https://app.example.com"}}, 200, "https://app.example.com"},
      {{{"Host", "evil.example"}}, 403, ""},
      {{{"Host", "evil.example:80"}}, 403, ""},
      {{{"Host", "localhost:1"}}, 200, ""},
      {{{"Host", "[::1]:1"}}, 200, ""},
      {{{"Host", "MCP.example.com"}}, 200, ""},
      {{{"Host", "mcp.example.com.evil"}}, 403, ""},
  };
  // The rows show several rules. Loopback origins on any port are accepted and echoed back in
  // Access-Control-Allow-Origin. A look-alike such as localhost.evil.example, or the literal null,
  // gets 403. Host is matched without its port and without regard to case. A longer name that
  // merely starts with the allowed host is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? std::string("nothing") : c.extra[0].first + ": " + c.extra[0].second);
    auto reply = server.post(list, with(c.extra));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("access-control-allow-origin"), c.allow_origin);
  }
  // A CORS preflight from a loopback origin must get 204, echo that origin, and list Mcp-Method
  // among the headers a browser may send.
  auto preflight = server.request("OPTIONS", "/mcp", {{"Origin", "http://localhost:3000"},
                                                      {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://localhost:3000");
  EXPECT_NE(preflight.header("access-control-allow-headers").find("Mcp-Method"), std::string::npos);
}

TEST(HttpTransport, ClientThatHangsUpCancelsItsCall) {
  MockPlatform mock;
  // The platform takes 8 s to answer, which leaves a wide window in which to hang up.
  mock.on("GET", "/g/slow", {{.body = "{}", .delay_ms = 8000}});
  HttpServer server(mock);
  std::string body = modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/slow"})");
  RawConnection client(server.port());
  // The request is sent by hand so the connection can be closed mid-call. Content-Length is taken
  // from the body's actual size.
  client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer t\r\n"
              "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: qel_get_repository\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // This waits until the platform has the request, so the call is surely in flight when the client
  // disconnects.
  ASSERT_TRUE(mock.wait_for_requests(1, 5000));
  auto start = std::chrono::steady_clock::now();
  // Closing the client must abort the platform request, index 0, well inside the 8 s delay; the
  // test allows 1.5 s. Exactly one request must exist afterwards, so the aborted call was not
  // retried.
  client.close();
  EXPECT_TRUE(mock.wait_for_client_close(0, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(mock.requests().size(), 1u);
  // The server goes on serving.
  EXPECT_EQ(server.post(modern_body(2, "tools/list"), modern_headers("tools/list")).status, 200);
}

// A handshake-era client cancels by posting notifications/cancelled while
// the call's own connection stays open: the call stops at once (its
// platform request aborted) and is answered as cancelled. The same notice
// from another caller (another token) stops nothing.
TEST(HttpTransport, HandshakeEraCancellationStopsOnlyTheCallersOwnCall) {
  // The platform answers only after 8 s. Any earlier end to the call must therefore come from a
  // cancellation.
  MockPlatform mock;
  mock.on("GET", "/g/slow", {{.body = "{}", .delay_ms = 8000}});
  HttpServer server(mock);
  auto headers = [](const std::string& token) {
    return HttpServer::Headers{{"Authorization", "Bearer " + token}, {"MCP-Protocol-Version", "2025-11-25"},
                               {"Accept", "application/json, text/event-stream"}};
  };
  HttpServer::Reply answer;
  // The call runs on its own thread because it blocks until cancelled. answer is read only after
  // join.
  std::thread caller([&] {
    answer = server.post(legacy_body(7, "tools/call", R"({"name":"qel_get_repository","arguments":{"repo":"g/slow"}})"),
                         headers("alice"));
  });
  ASSERT_TRUE(mock.wait_for_requests(1, 5000));
  const std::string notice =
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"user"}})";
  // mallory sends the same requestId 7 and still gets 202, but no platform connection may close
  // within 1 s. Cancellation is therefore matched on the caller's token as well as on the id.
  EXPECT_EQ(server.post(notice, headers("mallory")).status, 202);
  EXPECT_FALSE(mock.wait_for_client_close(0, 1000));
  // Once alice, the call's own caller, sends the notice, the platform request must be closed
  // within 3 s.
  EXPECT_EQ(server.post(notice, headers("alice")).status, 202);
  EXPECT_TRUE(mock.wait_for_client_close(0, 3000));
  caller.join();
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto body = Json::parse(answer.body);
  EXPECT_EQ(body["id"], 7);
  EXPECT_EQ(body["result"]["isError"], true);
  EXPECT_NE(body["result"]["content"][0]["text"].get<std::string>().find("cancelled by the client"), std::string::npos)
      << answer.body;
  EXPECT_EQ(mock.requests().size(), 1u);  // never retried
  // The cancelled outcome must also reach the log.
  std::string log = server.process().stderr_text_once("outcome=cancelled");
  EXPECT_NE(log.find("outcome=cancelled"), std::string::npos) << log;
}

// A call that needs consent from a client that cannot be asked says why:
// over stateless HTTP a handshake-era client has no stream for a question,
// whatever it declared at `initialize`; a stateless-revision client is
// told it declared no form elicitation.
TEST(HttpTransport, ConsentFallbackNamesTheRealReason) {
  MockPlatform mock;
  // With --confirm destructive, qel_stop_build needs consent, and neither client here can be asked
  // for it. Each reply must give its own reason, and the last check shows that neither call
  // reached the platform.
  HttpServer server(mock, {"--confirm", "destructive"});
  auto legacy = server.post(legacy_body(3, "tools/call", R"({"name":"qel_stop_build","arguments":{"repo":"g/r","sn":"s"}})"),
                            {{"Authorization", "Bearer t"}, {"MCP-Protocol-Version", "2025-11-25"}});
  ASSERT_EQ(legacy.status, 200) << legacy.body;
  std::string text = Json::parse(legacy.body)["result"]["content"][0]["text"];
  EXPECT_NE(text.find("a handshake-era client over stateless HTTP cannot be sent a question"), std::string::npos) << text;
  EXPECT_EQ(text.find("declared no form elicitation"), std::string::npos) << text;

  auto modern = server.post(modern_body(4, "tools/call", R"("name":"qel_stop_build","arguments":{"repo":"g/r","sn":"s"})"),
                            modern_headers("tools/call", "qel_stop_build"));
  ASSERT_EQ(modern.status, 200) << modern.body;
  text = Json::parse(modern.body)["result"]["content"][0]["text"];
  EXPECT_NE(text.find("declared no form elicitation"), std::string::npos) << text;
  EXPECT_TRUE(mock.requests().empty());
}

TEST(HttpTransport, SlowAndSurplusClientsAreTurnedAway) {
  MockPlatform mock;
  // Idle connections are timed out after 1 s, and at most three connections may be open at once.
  HttpServer server(mock, {"--http-timeout", "1", "--max-connections", "3"});
  // Half a header, then nothing: closed after the time-out.
  RawConnection stalled(server.port());
  stalled.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // Headers, then part of the announced body.
  RawConnection partial(server.port());
  partial.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer t\r\n"
               "Content-Length: 100\r\n\r\n{\"jsonrpc\":");
  // The limit counts open connections: a fourth one is answered 503.
  RawConnection idle(server.port());
  // The pause gives the server time to accept the three open connections, so the fourth one is
  // counted against the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawConnection surplus(server.port());
  bool closed = false;
  // The fourth connection gets 503 and is then closed.
  EXPECT_TRUE(surplus.read_all(3000, &closed).starts_with("HTTP/1.1 503 "));
  EXPECT_TRUE(closed);
  // Each of the three slow connections must be closed by the server within 4 s, whether it sent
  // half a header, a partial body or nothing at all.
  for (RawConnection* c : {&stalled, &partial, &idle}) {
    closed = false;
    c->read_all(4000, &closed);
    EXPECT_TRUE(closed);
  }
  // Once they are gone, new clients get in again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.post(modern_body(1, "tools/list"), modern_headers("tools/list")).status, 200);
}

TEST(HttpTransport, OperatorEndpointsAndAccessLog) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = "{}"}});
  mock.on("GET", "/g/gone", {{.status = 404, .body = "no"}});
  HttpServer server(mock);
  // /healthz and /readyz are plain GETs outside /mcp. /readyz answers "ready" and a newline while
  // the server is ready.
  EXPECT_EQ(server.request("GET", "/healthz").status, 200);
  auto ready = server.request("GET", "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ready\n");
  const std::string secret = "sekret-token-9b2";
  // This sends two successful calls and one that meets a platform 404. That yields ok 2 and
  // tool_error 1 for the tool, 3 call durations, 2 2xx responses and 1 4xx response in the metrics
  // below.
  for (const char* repo : {"g/r", "g/r", "g/gone"}) {
    server.post(modern_body(1, "tools/call", std::string(R"("name":"qel_get_repository","arguments":{"repo":")") + repo + "\"}"),
                modern_headers("tools/call", "qel_get_repository", secret));
  }
  server.post(modern_body(2, "tools/list"), modern_headers("tools/list", "", secret));
  // A body cannot forge log lines, and a query string stays out of the log.
  server.post(R"({"jsonrpc":"2.0","id":3,"method":"x\nFORGED INFO line"})", bearer(secret), "application/json",
              "/mcp?token=" + secret);
  auto metrics = server.request("GET", "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_TRUE(metrics.header("content-type").starts_with("text/plain"));
  // Each expected line must appear verbatim in the Prometheus-style text. A label with no tool is
  // written as an empty string.
  for (const char* line : {R"(qelkit_mcp_requests_total{method="tools/call",tool="qel_get_repository",outcome="ok"} 2)",
                           R"(qelkit_mcp_requests_total{method="tools/call",tool="qel_get_repository",outcome="tool_error"} 1)",
                           R"(qelkit_mcp_requests_total{method="tools/list",tool="",outcome="ok"} 1)",
                           R"(qelkit_mcp_request_duration_seconds_count{method="tools/call"} 3)",
                           "qelkit_mcp_calls_in_flight 0", R"(qelkit_platform_responses_total{class="2xx"} 2)",
                           R"(qelkit_platform_responses_total{class="4xx"} 1)", "qelkit_ready 1"}) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << "\n" << metrics.body;
  }
  // The last request's line is the one looked for.
  std::string log = server.process().stderr_text_once("mcp_method=x?FORGED?INFO?line");
  EXPECT_NE(log.find("qelkit_mcp::http: POST /mcp 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("mcp_method=tools/call tool=qel_get_repository outcome=ok"), std::string::npos) << log;
  EXPECT_EQ(log.find(secret), std::string::npos);
  // No log line may begin with the forged text, so the body cannot add a line of its own.
  EXPECT_EQ(log.find("\nFORGED"), std::string::npos);
  EXPECT_NE(log.find("mcp_method=x?FORGED?INFO?line"), std::string::npos) << log;
}

// Each access-log line names the request's W3C trace context: the call's
// own `_meta.traceparent` first, then the header; a malformed one is left
// out, and a request refused before its body was read keeps the header's.
TEST(HttpTransport, AccessLogNamesTheTraceContext) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = "{}"}});
  HttpServer server(mock);
  // Builds a well-formed traceparent: version 00, a 32-character trace id of one repeated digit, a
  // 16-character parent id of 'e', and flags 01. For example, trace('a') gives "00-" followed by
  // 32 'a's, then "-eeeeeeeeeeeeeeee-01".
  auto trace = [](char id) { return "00-" + std::string(32, id) + "-" + std::string(16, 'e') + "-01"; };
  // Builds a stateless-revision tools/call with traceparent inside _meta. The value is spliced in
  // unescaped, which lets the malformed row pass raw text through.
  auto call_with_meta = [](const std::string& traceparent) {
    return R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"qel_get_repository",)"
           R"("arguments":{"repo":"g/r"},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
           R"("io.modelcontextprotocol/clientCapabilities":{},"traceparent":")" +
           traceparent + R"("}}})";
  };
  struct Case {
    const char* what;
    std::string body;
    HttpServer::Headers headers;
    std::string logged;  // empty: no traceparent in the line
  };
  // Adds a traceparent header alongside whatever headers the row already has.
  auto with_header = [](HttpServer::Headers h, const std::string& value) {
    h.emplace_back("traceparent", value);
    return h;
  };
  const std::vector<Case> cases = {
      {"header only", modern_body(1, "tools/list"), with_header(modern_headers("tools/list"), trace('a')), trace('a')},
      {"the call's own first", call_with_meta(trace('b')),
       with_header(modern_headers("tools/call", "qel_get_repository"), trace('c')), trace('b')},
      {"malformed _meta falls back to the header", call_with_meta("00-nothex"),
       with_header(modern_headers("tools/call", "qel_get_repository"), trace('d')), trace('d')},
      {"malformed header", modern_body(2, "tools/list"), with_header(modern_headers("tools/list"), "00-zz-01"), ""},
      {"all-zero trace id", modern_body(3, "tools/list"), with_header(modern_headers("tools/list"), trace('0')), ""},
      {"refused before the body", modern_body(4, "tools/list"), with_header(modern_headers("tools/list", "", ""), trace('f')),
       trace('f')},
  };
  // Requests are sent one after another, so their access-log lines appear in the same order as the
  // rows. The extra request serves as an end marker and produces the last line.
  for (const auto& c : cases) server.post(c.body, c.headers);
  server.post(R"({"jsonrpc":"2.0","id":9,"method":"end-of-cases"})", bearer("t"));
  std::string log = server.process().stderr_text_once("mcp_method=end-of-cases");
  std::vector<std::string> lines;
  std::istringstream in(log);
  // Only the /mcp access-log lines are kept. There must be one per row plus the marker, so that
  // lines[i] belongs to cases[i].
  for (std::string line; std::getline(in, line);) {
    if (line.find("qelkit_mcp::http: POST /mcp ") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), cases.size() + 1) << log;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A malformed or rejected traceparent must leave no traceparent field at all. A valid one must
    // appear with the leading space that separates it as its own field.
    if (c.logged.empty()) {
      EXPECT_EQ(lines[i].find("traceparent="), std::string::npos) << c.what << ": " << lines[i];
    } else {
      EXPECT_NE(lines[i].find(" traceparent=" + c.logged), std::string::npos) << c.what << ": " << lines[i];
    }
  }
}

TEST(HttpTransport, ShutdownLetsCallsInFlightFinish) {
  MockPlatform mock;
  // Each platform answer takes 1.5 s, which is longer than the 1 s drain delay set below.
  mock.on("GET", "/g/slow", {{.body = R"({"name":"slow"})", .delay_ms = 1500}});
  HttpServer server(mock, {"--drain-delay", "1"});
  std::vector<std::thread> callers;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      auto reply = server.post(modern_body(i, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/slow"})"),
                               modern_headers("tools/call", "qel_get_repository"));
      if (reply.status == 200 && Json::parse(reply.body)["result"]["content"][0]["text"] == R"({"name":"slow"})") ++finished;
    });
  }
  // All three calls must be in flight before the signal is sent, so that the shutdown overlaps
  // them.
  ASSERT_TRUE(mock.wait_for_requests(3, 5000));
  server.process().kill(SIGTERM);
  // After SIGTERM the readiness check turns to 503 at once, but new requests are still answered
  // until the drain delay ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto ready = server.request("GET", "/readyz");
  EXPECT_EQ(ready.status, 503);
  // Until the drain delay ends, new requests are still served.
  EXPECT_EQ(server.post(modern_body(9, "tools/list"), modern_headers("tools/list")).status, 200);
  // All three calls must finish with the platform's real answer, and the process must then exit
  // with status 0.
  for (auto& t : callers) t.join();
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(server.process().wait_exit(5000), 0);
}

TEST(HttpTransport, ShutdownCancelsWhatOutlastsTheGracePeriod) {
  MockPlatform mock;
  mock.on("GET", "/g/slow", {{.body = "{}", .delay_ms = 20000}});
  // There is no drain delay and a 1 s grace period, so the 20 s call has to be cancelled instead
  // of awaited.
  HttpServer server(mock, {"--drain-delay", "0", "--shutdown-grace", "1"});
  std::thread caller([&] {
    server.post(modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/slow"})"),
                modern_headers("tools/call", "qel_get_repository"));
  });
  ASSERT_TRUE(mock.wait_for_requests(1, 5000));
  auto start = std::chrono::steady_clock::now();
  // After SIGINT the process must exit with status 0 in well under the call's 20 s, and must close
  // its platform connection.
  server.process().kill(SIGINT);
  EXPECT_EQ(server.process().wait_exit(6000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(mock.wait_for_client_close(0, 2000));
  caller.join();
}

// Calls over HTTP share a few transfer-loop threads and their connections.
// Many calls in flight at once: those whose clients hang up end at once and
// close their platform connections, the others (new calls among them) are
// answered meanwhile, and a shutdown cancels the rest.
TEST(HttpTransport, ManyCallsInFlightShareTheTransferLoop) {
  MockPlatform mock;
  mock.on("GET", "/g/slow", {{.body = "{}", .delay_ms = 20000}});
  mock.on("GET", "/g/r", {{.body = R"({"path":"g/r","name":"r","id":"1"})"}});
  HttpServer server(mock, {"--drain-delay", "0", "--shutdown-grace", "1"});
  std::string slow = modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/slow"})");
  // Ten raw connections each start a 20 s call and then stay open.
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 10; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(server.port()));
    waiting.back()->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         "Authorization: Bearer t\r\nMCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\n"
                         "Mcp-Name: qel_get_repository\r\nContent-Length: " + std::to_string(slow.size()) + "\r\n\r\n" +
                         slow);
  }
  ASSERT_TRUE(mock.wait_for_requests(10, 5000));
  // Counts the slow platform requests whose connection the server has closed.
  auto closed_slow = [&mock] {
    auto requests = mock.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.path() == "/g/slow" && r.closed_by_client; });
  };

  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  // Four threads each make ten quick calls, 40 in all, while the ten slow calls hold their place.
  // All 40 must be answered.
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto reply = server.post(modern_body(t * 100 + i, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"})"),
                                 modern_headers("tools/call", "qel_get_repository"));
        if (reply.status == 200 &&
            Json::parse(reply.body)["result"]["content"][0]["text"] == R"({"id":"1","name":"r","path":"g/r"})") {
          ++answered;
        }
      }
    });
  }
  auto start = std::chrono::steady_clock::now();
  // The first five clients hang up. Their five platform requests must be closed within 1.5 s, with
  // polling every 20 ms for up to 3 s.
  for (int i = 0; i < 5; ++i) waiting[static_cast<std::size_t>(i)]->close();
  while (closed_slow() < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(closed_slow(), 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 40);

  // SIGTERM with a 1 s grace period cancels the other five. Each still receives a 200 whose result
  // explains the shutdown, and read_until stops at the closing "}}" of that JSON.
  server.process().kill(SIGTERM);
  for (int i = 5; i < 10; ++i) {
    std::string answer = waiting[static_cast<std::size_t>(i)]->read_until("}}", 6000);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_NE(answer.find("The call was cancelled: the server shut down"), std::string::npos) << answer;
  }
  EXPECT_EQ(server.process().wait_exit(6000), 0);
  // By exit, all ten slow platform requests have been closed.
  EXPECT_EQ(closed_slow(), 10);
}

// A write over HTTP goes out once even when the shared loop holds a pooled
// connection that the platform closes without answering.
TEST(HttpTransport, WritesOnTheSharedLoopReachThePlatformOnce) {
  MockPlatform mock;
  mock.on("GET", "/g/warm", {{.body = "{}"}});
  HttpServer server(mock);
  struct Case {
    const char* tool;
    const char* args;
    const char* method;
    const char* path;
  } cases[] = {
      {"qel_create_issue_comment", R"({"repo":"g/r","number":1,"body":"hi"})", "POST", "/g/r/-/issues/1/comments"},
      {"qel_update_issue", R"({"repo":"g/r","number":1,"title":"t"})", "PATCH", "/g/r/-/issues/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // A read first puts a pooled connection in the shared loop. The write that follows is then
    // likely to be sent over that reused connection.
    auto warm = server.post(modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/warm"})"),
                            modern_headers("tools/call", "qel_get_repository"));
    ASSERT_EQ(Json::parse(warm.body)["result"]["content"][0]["text"], "{}");
    // drop makes the mock close the connection without answering. clear empties the recorded
    // requests, so the count below covers only the write.
    mock.on(c.method, c.path, {{.drop = true}});
    mock.clear();
    auto reply = server.post(modern_body(2, "tools/call", std::string(R"("name":")") + c.tool + R"(","arguments":)" + c.args),
                             modern_headers("tools/call", c.tool));
    auto result = Json::parse(reply.body)["result"];
    EXPECT_EQ(result["isError"], true);
    // The call must fail with the expected error-text prefix. The platform must see the write
    // exactly once, meaning it was not sent again after the drop.
    EXPECT_TRUE(result["content"][0]["text"].get<std::string>().starts_with("网络错误：")) << reply.body;
    auto requests = mock.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path() == c.path; }), 1);
  }
}

}  // namespace

namespace {

// What a client sends cannot reorder or hide part of an access-log line:
// controls beyond ASCII, bidi controls and invisible characters in the
// request target and the tool name are written escaped.
TEST(HttpTransport, AccessLogEscapesControlAndBidiCharacters) {
  MockPlatform mock;
  HttpServer server(mock);
  // The string mixes right-to-left override, left-to-right isolate, next line, zero-width space, a
  // tag character and line separator, with plain text between them.
  const std::string hostile = "evil\u202Eeulav\u2066\u0085\u200B\U000E0041\u2028x";
  const std::string escaped = "evil\\u{202E}eulav\\u{2066}\\u{0085}\\u{200B}\\u{E0041}\\u{2028}x";
  // The tool name in the body carries the characters, JSON-escaped by dump. The log's tool field
  // is expected to show them escaped.
  server.post(modern_body(1, "tools/call", R"("name":)" + Json(hostile).dump() + R"(,"arguments":{})"),
              modern_headers("tools/call", "qel_get_repository"));
  {
    RawConnection raw(server.port());
    // The same characters go raw into the request target. Connection: close makes read_all end
    // once the server has answered.
    raw.send("GET /mcp" + hostile + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    raw.read_all(2000);
  }
  server.post(modern_body(2, "end-of-escapes"), modern_headers("end-of-escapes"));
  std::string log = server.process().stderr_text_once("mcp_method=end-of-escapes");
  EXPECT_NE(log.find("tool=" + escaped), std::string::npos) << log;
  EXPECT_NE(log.find("GET /mcp" + escaped), std::string::npos) << log;
  // None of the raw sequences may appear anywhere in the log, from either request.
  for (const char* raw : {"\u202E", "\u2066", "\u0085", "\u200B", "\U000E0041", "\u2028"}) {
    EXPECT_EQ(log.find(raw), std::string::npos) << log;
  }
}

}  // namespace
