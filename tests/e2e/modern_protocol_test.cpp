// The stateless protocol revision over stdio: requests that carry their
// version in _meta, served with or without an `initialize`, their errors, and
// cancellation of running calls in both eras.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"
#include "tool_table.hpp"

namespace {

using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;

// The _meta member every stateless request carries: the protocol version, empty client
// capabilities and the client info. It is written as a whole `"_meta":{...}` member, not as an
// object, so modern() can append it after the caller's other members.
constexpr const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"}})";
// The _meta member the server adds to each stateless result. Expected lines splice it in just
// before the closing braces, so its member order must match the server's output byte for byte.
constexpr const char* kServerInfo = R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"qelkit-mcp","version":"1.0.0"}})";
// The discover answer carries this text verbatim. Because the test compares raw lines, the server
// must write these characters unescaped, as UTF-8.
constexpr const char* kInstructions =
    "QEL MCP Server — 在命令行中通过 MCP 协议管理 QEL 平台资源（Issue / PR / 仓库 / 构建等）";

// A modern request line: `params` holds the members besides _meta.
std::string modern(int id, std::string_view method, std::string_view params = "") {
  // With no params, the params object holds only _meta. Otherwise the caller's members come first,
  // joined by a comma: modern(3, "tools/call", R"("name":"x")") gives params
  // {"name":"x","_meta":{...}}.
  std::string members = params.empty() ? std::string(kMeta) : std::string(params) + "," + kMeta;
  // Built by plain concatenation with no escaping, so `method` must be a bare method name without
  // quotes or backslashes.
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
         R"(","params":{)" + members + "}}";
}

// Reads one response line. On failure it records the server's stderr in the test output and
// returns an empty string, so the comparison that follows fails instead of throwing.
std::string read(ServerProcess& server) {
  auto line = server.read_line();
  EXPECT_TRUE(line) << server.stderr_text();
  return line.value_or("");
}

// Discover must work before any initialize: a stateless peer never sends one.
TEST(ModernProtocol, DiscoverIsAnsweredAsTheVeryFirstMessage) {
  MockPlatform mock;
  ServerProcess server(ServerProcess::for_mock(mock));
  server.send(modern(1, "server/discover"));
  // The whole line is compared, so the member order, the supported versions (newest first), the
  // capability set and the cache hints must all come out exactly as written.
  EXPECT_EQ(read(server), std::string(R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete",)") +
                              R"("supportedVersions":["2026-07-28","2025-11-25"],)" +
                              R"("capabilities":{"tools":{},"resources":{},"prompts":{},"completions":{}},)" +
                              R"("instructions":")" + kInstructions + R"(","ttlMs":3600000,"cacheScope":"public",)" +
                              kServerInfo + "}}");
  // A session that never initialized ends cleanly, without the handshake error.
  server.close_stdin();
  // Closing stdin on a session that never initialized must end with status 0.
  EXPECT_EQ(server.wait_exit(), 0);
  // The handshake error path would print "Error:" to stderr, so the absence of that word shows it
  // was not taken.
  EXPECT_EQ(server.stderr_text().find("Error:"), std::string::npos) << server.stderr_text();
}

// Tools are listed and called over the stateless revision with no handshake, and the result must
// agree with what a handshake session lists.
TEST(ModernProtocol, ListsAndCallsWithoutInitializeInTheSameWordsAsTheHandshakeEra) {
  MockPlatform mock;
  // The mock serves path, name, id, but the expected text lists them alphabetically. The tool text
  // is therefore the re-serialized object, not the body as received.
  mock.on("GET", "/g/r", {{.body = R"({"path":"g/r","name":"r","id":"1"})"}});
  ServerProcess server(ServerProcess::for_mock(mock));
  server.send(modern(1, "tools/list"));
  // The listing is read now but checked only after the calls below.
  auto list = nlohmann::json::parse(read(server));
  server.send(modern(2, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"})"));
  EXPECT_EQ(read(server), std::string(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text",)") +
                              R"("text":"{\"id\":\"1\",\"name\":\"r\",\"path\":\"g/r\"}"}],)" +
                              // The same answer as structured content: always, in this revision.
                              R"("structuredContent":{"id":"1","name":"r","path":"g/r"},"isError":false,)" +
                              R"("resultType":"complete",)" + kServerInfo + "}}");
  // Failures stay tool results, with the same texts.
  mock.on("GET", "/g/gone", {{.status = 404, .body = "repo not found"}});
  server.send(modern(3, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/gone"})"));
  auto failed = nlohmann::json::parse(read(server));
  // A platform 404 becomes a tool result flagged isError, carrying the body text, and not a
  // JSON-RPC error.
  EXPECT_EQ(failed["result"]["content"][0]["text"], "repo not found");
  EXPECT_EQ(failed["result"]["isError"], true);

  const auto& result = list["result"];
  EXPECT_EQ(result["resultType"], "complete");
  // One hour, in milliseconds.
  EXPECT_EQ(result["ttlMs"], 3600000);
  EXPECT_EQ(result["cacheScope"], "public");
  EXPECT_EQ(result["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "qelkit-mcp");

  // The same tools as a handshake session lists.
  McpClient legacy(ServerProcess::for_mock(mock));
  legacy.initialize();
  auto legacy_list = legacy.request("tools/list", "{}");
  // Asserting the count first keeps the index loop inside both arrays. The comparison goes by
  // position, so both eras must list the tools in the same order.
  ASSERT_EQ(result["tools"].size(), qeltest::default_tool_count());
  for (std::size_t i = 0; i < result["tools"].size(); ++i) {
    const auto& tool = result["tools"][i];
    EXPECT_EQ(tool["name"], legacy_list["result"]["tools"][i]["name"]);
    EXPECT_EQ(tool["description"], legacy_list["result"]["tools"][i]["description"]);
    EXPECT_EQ(tool["inputSchema"], legacy_list["result"]["tools"][i]["inputSchema"]);
  }
}

TEST(ModernProtocol, HandshakeSessionAlsoServesModernRequests) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  // A stateless request sent by hand on a session that already initialized. wait_response picks
  // out the line with this id.
  client.process().send(modern(1001, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"})"));
  auto modern_call = nlohmann::json::parse(client.wait_response(1001));
  EXPECT_EQ(modern_call["result"]["resultType"], "complete");
  EXPECT_EQ(modern_call["result"]["content"][0]["text"], R"({"name":"r"})");
  // Handshake-era requests keep their own shape on the same connection.
  std::string line = client.call_tool_raw("qel_get_repository", R"({"repo":"g/r"})");
  // The handshake-era shape ends right after isError: no resultType and no serverInfo _meta.
  EXPECT_TRUE(line.ends_with(R"("result":{"content":[{"type":"text","text":"{\"name\":\"r\"}"}],"isError":false}})"))
      << line;
  EXPECT_TRUE(client.request_raw("ping").ends_with(R"("result":{}})"));
}

// The order matters here: discover first, then a bare request, then a late initialize on the same
// process.
TEST(ModernProtocol, ModernRequestsComeBeforeAnyInitializeAndLegacyStillWorksAfter) {
  MockPlatform mock;
  ServerProcess server(ServerProcess::for_mock(mock));
  server.send(modern(1, "server/discover"));
  EXPECT_NE(read(server).find(R"("supportedVersions")"), std::string::npos);
  // Once the peer has shown it speaks the stateless revision, a request
  // without _meta is an error to answer, not a reason to end the process.
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  // Invalid params (-32602) rather than an exit, because discover has already marked the peer as
  // stateless.
  EXPECT_TRUE(read(server).starts_with(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,)"));
  // A late initialize still opens a handshake session.
  server.send(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  // Once initialize succeeds, requests without _meta are served in the handshake way again.
  EXPECT_NE(read(server).find(R"("protocolVersion":"2025-11-25")"), std::string::npos);
  server.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})");
  EXPECT_TRUE(read(server).starts_with(R"({"jsonrpc":"2.0","id":4,"result":{"tools":[)"));
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
}

TEST(ModernProtocol, ErrorsForVersionsEnvelopesAndMethods) {
  MockPlatform mock;
  ServerProcess server(ServerProcess::for_mock(mock));
  // The common start of each unsupported-version error. Each case appends the requested value and
  // the closing braces. A version sent as a number is echoed back as a string.
  const std::string unsupported = R"({"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28","2025-11-25"],"requested":)";
  struct Case {
    std::string line;
    std::string error;  // the expected "error" member, whole or (ending in a comma) its start
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
       unsupported + R"("1900-01-01"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}}}})",
       unsupported + R"("2025-11-25"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}}})",
       unsupported + R"("20260728"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       R"({"code":-32602,"message":"missing required _meta field io.modelcontextprotocol/clientCapabilities"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}}})",
       R"({"code":-32602,)"},
      {modern(1, "initialize", R"("protocolVersion":"2025-11-25","capabilities":{})"), R"({"code":-32601,"message":"Method not found: initialize"})"},
      {modern(1, "ping"), R"({"code":-32601,)"},
      {modern(1, "logging/setLevel", R"("level":"info")"), R"({"code":-32601,)"},
      {modern(1, "resources/subscribe", R"("uri":"x")"), R"({"code":-32601,)"},
      {modern(1, "resources/unsubscribe", R"("uri":"x")"), R"({"code":-32601,)"},
      {modern(1, "prompts/nope"), R"({"code":-32601,"message":"Method not found: prompts/nope"})"},
      // Served in this revision (see resources_test.cpp); a completion
      // without its parameters is refused as such.
      {modern(1, "completion/complete"), R"({"code":-32602,)"},
      {modern(1, "no/such/method"), R"({"code":-32601,"message":"Method not found: no/such/method"})"},
      {modern(1, "tools/call", R"("name":"qel_nope")"), R"({"code":-32602,"message":"tool not found"})"},
  };
  // Every case uses id 1 on the same process, so each answer must be read before the next line is
  // sent, or the lines would pair up wrongly.
  for (const auto& c : cases) {
    server.send(c.line);
    std::string answer = read(server);
    std::string prefix = R"({"jsonrpc":"2.0","id":1,"error":)" + c.error;
    // A trailing comma in `error` marks a prefix: only the code is pinned, because the message may
    // vary.
    if (c.error.ends_with(',')) {
      EXPECT_TRUE(answer.starts_with(prefix)) << c.line << "\n" << answer;
    } else {
      EXPECT_EQ(answer, prefix + "}") << c.line;
    }
  }
  // This revision removed task-based invocation: a `task` member is ignored.
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  // An ordinary result, with isError false, shows the `task` member changed nothing.
  server.send(modern(3, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"},"task":{"ttl":60000})"));
  EXPECT_NE(read(server).find(R"("isError":false)"), std::string::npos);
  // Clears the request log, so the empty check at the end sees only the malformed call below.
  mock.clear();

  // Arguments that do not fit are a tool error the model can correct, not a
  // protocol error as in the handshake era.
  server.send(modern(2, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":5})"));
  // The deserializer's message, including the path `at repo`, reaches the model as tool text with
  // isError true.
  EXPECT_EQ(read(server), std::string(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":)") +
                              R"("failed to deserialize parameters: invalid type: integer `5`, expected a string at repo"}],)" +
                              R"("isError":true,"resultType":"complete",)" + kServerInfo + "}}");
  // Deserialization fails before any platform request is made.
  EXPECT_TRUE(mock.requests().empty());
}

// A call the client cancels stops at once: the platform sees its connection
// close, no answer is written for it, and the server goes on serving.
TEST(ModernProtocol, CancelledCallsEndAtOnceInBothEras) {
  MockPlatform mock;
  // Eight seconds: long enough that a prompt end can only come from the cancellation.
  mock.on("GET", "/g/slow", {{.body = R"({"name":"slow"})", .delay_ms = 8000}});
  mock.on("GET", "/g/fast", {{.body = R"({"name":"fast"})"}});
  for (bool modern_era : {true, false}) {
    SCOPED_TRACE(modern_era ? "modern" : "legacy");
    // Resets the request log for each era, so the count of two at the end belongs to this era
    // only.
    mock.clear();
    McpClient client(ServerProcess::for_mock(mock));
    // Only the handshake era initializes. The modern era relies on the _meta that modern() adds.
    if (!modern_era) client.initialize();
    auto call = [&](int id, const char* repo) {
      std::string args = std::string(R"("name":"qel_get_repository","arguments":{"repo":")") + repo + "\"}";
      client.process().send(modern_era ? modern(id, "tools/call", args)
                                       : R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                             R"(,"method":"tools/call","params":{)" + args + "}}");
    };
    call(101, "g/slow");
    // Waits until the slow GET has reached the mock, so the cancellation hits a call that is
    // already running.
    ASSERT_TRUE(mock.wait_for_requests(1, 5000));
    auto start = std::chrono::steady_clock::now();
    client.send_notification("notifications/cancelled", R"({"requestId":101,"reason":"user"})");
    EXPECT_TRUE(mock.wait_for_client_close(0, 3000));
    // Well under the 8 s delay. Only a closed connection, not a finished response, fits in this
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    call(102, "g/fast");
    EXPECT_EQ(McpClient::parse_tool_result(client.wait_response(102)).text, R"({"name":"fast"})");
    // No line for 101 arrives within 300 ms after 102's answer, so the cancelled call wrote
    // nothing.
    EXPECT_EQ(client.next_unclaimed_line(300), std::nullopt);  // nothing for 101
    client.process().close_stdin();
    EXPECT_EQ(client.process().wait_exit(), 0);
    // The slow GET and the fast one: the cancelled GET was not retried.
    EXPECT_EQ(mock.requests().size(), 2u);  // the cancelled GET was not retried
  }
}

TEST(ModernProtocol, CancelDuringRetriesStopsTheRetries) {
  MockPlatform mock;
  // The repository always answers 503, so the call keeps retrying until its retry schedule ends.
  mock.on("GET", "/g/down", {{.status = 503, .body = "down"}});
  McpClient client(ServerProcess::for_mock(mock));
  client.process().send(modern(7, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/down"})"));
  // A second request means the first retry has happened, so the call is inside its backoff when
  // cancelled.
  ASSERT_TRUE(mock.wait_for_requests(2, 5000));  // into its retry delays
  client.send_notification("notifications/cancelled", R"({"requestId":7})");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the schedule would be over by now
  // At most one more attempt, one that may already have started, is allowed after the
  // cancellation.
  EXPECT_LE(mock.requests().size(), 3u);
  // A cancelled call writes no answer, not even an error.
  EXPECT_EQ(client.next_unclaimed_line(100), std::nullopt);
  // Unknown, malformed and late cancellations are ignored.
  client.send_notification("notifications/cancelled", R"({"requestId":999})");
  client.send_notification("notifications/cancelled", R"({"reason":"no id"})");
  client.send_notification("notifications/cancelled", R"({"requestId":7})");
  // Discover answering afterwards shows the ignored notifications left the server serving.
  client.process().send(modern(8, "server/discover"));
  EXPECT_NE(client.wait_response(8).find(R"("resultType":"complete")"), std::string::npos);
}

}  // namespace
