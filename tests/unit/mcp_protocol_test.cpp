// The protocol core in-process: messages in, steps out, no process and no
// pipe. Tables of messages for both eras; what a step looks like on the
// wire is pinned here, and the end-to-end suites only check that the
// transports carry it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"
#include "tool_table.hpp"

namespace {

using qel::mcp::Era;
using qel::mcp::LegacyConnection;
using qel::mcp::Protocol;
using qel::mcp::Step;
using Kind = qel::mcp::Step::Kind;

// Expected instructions text. Every answer below that carries instructions compares it byte for
// byte, so it must stay identical to what the server sends.
constexpr const char* kInstructions =
    "QEL MCP Server — 在命令行中通过 MCP 协议管理 QEL 平台资源（Issue / PR / 仓库 / 构建等）";
// The `_meta` members a modern request must carry: protocol version, client capabilities and
// client info. `modern()` splices them into `params`, so a test only writes the method and its own
// members.
constexpr const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"}})";
// The `_meta` block that closes a modern list or discover result. The discover test appends it
// verbatim after the caching hints, so member order matters.
constexpr const char* kServerInfo = R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"qelkit-mcp","version":"1.0.0"}})";

// Parses the line and hands it to the protocol. A line that does not parse is still passed, with a
// null message and its raw text, so the protocol decides the answer itself. The connection is
// taken by reference, so flags such as `initialized` and `modern_seen` persist between calls
// within one test.
Step handle(const Protocol& protocol, std::string_view line, LegacyConnection& connection) {
  auto message = qel::mcp::parse_message(line);
  return protocol.handle({.message = message ? &*message : nullptr, .raw = line}, connection);
}

// What the client gets for a step: its answer, or for a call what running
// it gives. The calls here fail before any request (their arguments do not
// fit), so the client points at a platform that is never reached.
qel::mcp::Answer settle(const Step& step) {
  // Answers pass through as they are; only a Run step is executed. Its answer comes from the run
  // itself, which is where argument faults of tool calls surface.
  if (step.kind != Kind::Run) return step.answer;
  // Static, so the platform is built once and shared by every settled call in the binary.
  static const auto platform = qel::api::Platform::create("unreachable.invalid", "");
  return step.run(qel::api::ApiClient(*platform));
}

// Builds a modern request with id 1. With no `params` the object holds only `_meta`; otherwise the
// caller's members come first, then a comma, then `_meta`. For example, `modern("tools/call",
// R"("name":"x")")` gives `"params":{"name":"x","_meta":{...}}`.
std::string modern(std::string_view method, std::string_view params = "") {
  std::string members = params.empty() ? std::string(kMeta) : std::string(params) + "," + kMeta;
  return R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + R"(","params":{)" + members + "}}";
}

// A legacy connection that already counts as past the handshake, so tests of later methods need
// not send initialize first.
LegacyConnection initialized() {
  LegacyConnection connection;
  connection.initialized = true;
  return connection;
}

// Each version the server knows is echoed back. An unknown one is answered with the version in the
// first row rather than refused, so a client from a later revision still gets a session.
TEST(McpProtocol, HandshakeNegotiatesTheVersion) {
  const Protocol protocol;
  struct Case {
    const char* requested;
    const char* answered;
  } cases[] = {{"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"},
               {"2099-01-01", "2025-11-25"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    // A fresh connection per case, since a successful initialize changes the connection's state.
    LegacyConnection connection;
    Step step = handle(protocol,
                       std::string(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":")") +
                           c.requested + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
                       connection);
    ASSERT_EQ(step.kind, Kind::Answer);
    EXPECT_TRUE(step.opened_legacy_session);
    // The whole line is pinned, so member order (`protocolVersion`, `capabilities`, `serverInfo`,
    // `instructions`) is part of the contract. A default-constructed `Protocol` offers only tools
    // in this era.
    EXPECT_EQ(step.answer.line, std::string(R"({"jsonrpc":"2.0","id":7,"result":{"protocolVersion":")") +
                                    c.answered +
                                    R"(","capabilities":{"tools":{}},"serverInfo":{"name":"qelkit-mcp","version":"1.0.0"},)"
                                    R"("instructions":")" + kInstructions + R"("}})");
  }
}

TEST(McpProtocol, TheFirstLegacyMessageMustBeInitialize) {
  const Protocol protocol;
  LegacyConnection connection;
  Step step = handle(protocol, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", connection);
  // Without a handshake, any legacy request other than ping is a Fail, which ends the connection
  // rather than answering it. The failure text starts with a fixed prefix followed by the received
  // message.
  EXPECT_EQ(step.kind, Kind::Fail);
  EXPECT_TRUE(step.failure.starts_with("expect initialized request, but received: ")) << step.failure;
  // ping is the one exception.
  LegacyConnection fresh;
  Step ping = handle(protocol, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", fresh);
  ASSERT_EQ(ping.kind, Kind::Answer);
  EXPECT_EQ(ping.answer.line, R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

// Each row runs on its own initialized connection. The id is echoed with its JSON type, so the
// string "s" comes back as a string. In this era an unknown method is -32601, and an unknown tool
// or arguments that do not fit are -32602, the JSON-RPC codes for method not found and invalid
// params.
TEST(McpProtocol, LegacyMethodsAndDispatchErrors) {
  const Protocol protocol;
  struct Case {
    const char* line;
    const char* answer;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"prompts/list","params":{}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":"s","method":"resources/templates/list"})",
       R"({"jsonrpc":"2.0","id":"s","result":{"resourceTemplates":[]}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"no/such/method"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"no/such/method"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"qel_nope","arguments":{}}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"tool not found"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"qel_get_repository"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"failed to deserialize parameters: missing field `repo`"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"qel_get_repository","arguments":{"repo":5}}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"failed to deserialize parameters: invalid type: integer `5`, expected a string at repo"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LegacyConnection connection = initialized();
    // `settle` covers both kinds of step: unknown methods and tools are answered at once, while
    // argument faults may only appear when the call runs.
    auto answer = settle(handle(protocol, c.line, connection));
    EXPECT_EQ(answer.line, c.answer);
    EXPECT_EQ(answer.era, Era::Legacy);
  }
}

// A well-formed call becomes a Run holding a callable. A later cancellation naming the same id
// becomes a Cancel whose `request_id` equals the call's, which is what lets the two be matched.
TEST(McpProtocol, CallsBecomeRunsAndCancellationsNameTheirRequest) {
  const Protocol protocol;
  LegacyConnection connection = initialized();
  Step call = handle(protocol,
                     R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"qel_get_repository",)"
                     R"("arguments":{"repo":"g/r"}}})",
                     connection);
  EXPECT_EQ(call.kind, Kind::Run);
  EXPECT_TRUE(static_cast<bool>(call.run));
  Step cancel = handle(protocol,
                       R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c1"}})",
                       connection);
  EXPECT_EQ(cancel.kind, Kind::Cancel);
  EXPECT_EQ(cancel.request_id, call.request_id);
  // `notifications/initialized` has no id, so nothing is answered for it.
  Step note = handle(protocol, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", connection);
  EXPECT_EQ(note.kind, Kind::Ignore);
}

// A modern request is served on a connection that never sent initialize. `select_tools({})` gives
// the same selection the server uses with no options.
TEST(McpProtocol, ModernRequestsNeedNoHandshake) {
  // The server's default selection (what no option gives).
  const Protocol protocol({.tools = *qel::tools::select_tools({})});
  LegacyConnection connection;
  Step discover = handle(protocol, modern("server/discover"), connection);
  ASSERT_EQ(discover.kind, Kind::Answer);
  EXPECT_EQ(discover.answer.era, Era::Modern);
  // `ttlMs` 3600000 is one hour (3600000 ms / 1000 / 3600). The whole line is pinned, member order
  // included, with server info last.
  EXPECT_EQ(discover.answer.line,
            std::string(R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete",)") +
                R"("supportedVersions":["2026-07-28","2025-11-25"],)" +
                // This revision always offers the resource templates, prompts
                // and completion that the selected tools can serve.
                R"("capabilities":{"tools":{},"resources":{},"prompts":{},"completions":{}},)" +
                R"("instructions":")" + kInstructions + R"(","ttlMs":3600000,"cacheScope":"public",)" + kServerInfo +
                "}}");
  // The discover request marks the connection as having seen modern traffic, which changes how a
  // bare request is treated below.
  EXPECT_TRUE(connection.modern_seen);

  Step list = handle(protocol, modern("tools/list"), connection);
  ASSERT_EQ(list.kind, Kind::Answer);
  auto tools = nlohmann::json::parse(list.answer.line)["result"]["tools"];
  // Compared with the shared table's count rather than a literal, so the expectation follows the
  // default selection.
  EXPECT_EQ(tools.size(), qeltest::default_tool_count());
  // The stateless revision's listing always carries annotations.
  EXPECT_TRUE(tools[0].contains("annotations"));

  // Once modern requests were seen, a request without _meta is answered,
  // not a reason to end the connection.
  Step bare = handle(protocol, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", connection);
  ASSERT_EQ(bare.kind, Kind::Answer);
  // With `modern_seen` set, a missing `_meta` is an invalid-params answer (-32602) instead of a
  // Fail.
  EXPECT_EQ(bare.answer.error_code, -32602);
}

// Faults in the `_meta` envelope, such as an unknown version or absent client capabilities, are
// answered with a modern error flagged `bad_envelope`. They do not end the connection, even on a
// connection that has seen nothing yet.
TEST(McpProtocol, ModernEnvelopeErrors) {
  const Protocol protocol;
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"unsupported version",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01",)"
       R"("io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"}}}})"},
      {"capabilities missing",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
       R"("io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"}}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyConnection connection;
    Step step = handle(protocol, c.line, connection);
    ASSERT_EQ(step.kind, Kind::Answer);
    EXPECT_TRUE(step.answer.bad_envelope);
    EXPECT_NE(step.answer.error_code, 0);
    EXPECT_EQ(step.answer.era, Era::Modern);
  }
}

// In the modern era, arguments of the wrong type are a tool result with `isError` true and
// `resultType` "complete", marked `tool_failed`. The legacy era answers the same call with a
// -32602 error instead.
TEST(McpProtocol, ModernArgumentFaultsAreToolErrors) {
  const Protocol protocol;
  LegacyConnection connection;
  auto answer = settle(
      handle(protocol, modern("tools/call", R"("name":"qel_get_repository","arguments":{"repo":5})"), connection));
  EXPECT_TRUE(answer.tool_failed);
  auto result = nlohmann::json::parse(answer.line)["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["resultType"], "complete");
}

// The protocol offers the default tools, but the per-message `narrowed_tools` (only the repos
// toolset) hides `qel_list_issues`. The call is answered exactly like an unknown tool name.
TEST(McpProtocol, NarrowedSelectionsHideTools) {
  const Protocol protocol;
  auto narrowed = qel::tools::select_tools({.toolsets = {"repos"}});
  ASSERT_TRUE(narrowed);
  LegacyConnection connection = initialized();
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qel_list_issues","arguments":{"repo":"g/r"}}})";
  auto message = qel::mcp::parse_message(line);
  Step step = protocol.handle({.message = &*message, .raw = line, .narrowed_tools = &*narrowed}, connection);
  ASSERT_EQ(step.kind, Kind::Answer);
  EXPECT_EQ(step.answer.line, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tool not found"}})");
}

}  // namespace
