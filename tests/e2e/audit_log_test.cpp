// The audit trail: one whole JSON line per write call and per refused call,
// under 64 concurrent calls; what each line says (target, outcome, platform
// status and trace id, caller fingerprint, traceparent), never the token;
// reopened after SIGHUP when logrotate has moved the file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"

namespace {

using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;
using Json = nlohmann::json;

// The first 12 hex digits of SHA-256("test-token"), the mock servers' token.
const char* kCaller = "4c5dc9b77089";
const char* kTrace = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Audited {
  std::shared_ptr<qeltest::TempDir> dir = std::make_shared<qeltest::TempDir>();
  std::string file = dir->path() + "/audit.jsonl";
};

ServerProcess::Options audited(const MockPlatform& mock, const Audited& a, std::vector<std::string> more = {}) {
  auto options = ServerProcess::for_mock(mock);
  options.args.insert(options.args.end(), {"--audit-log", a.file});
  options.args.insert(options.args.end(), more.begin(), more.end());
  return options;
}

TEST(AuditLog, SixtyFourConcurrentWritesGiveSixtyFourWholeLines) {
  MockPlatform mock;
  mock.on("POST", "/g/r/-/issues/7/comments",
          {{.body = R"({"id":"1","body":"ok"})", .headers = {{"x-trace-id", "trace-abc"}}, .delay_ms = 200}});
  Audited a;
  McpClient client(audited(mock, a));
  client.initialize();
  std::vector<int> ids;
  for (int i = 0; i < 64; ++i) {
    // A body long enough that a line written in pieces would show it.
    std::string body(3000 + i, 'x');
    ids.push_back(
        client.send_tool_call("qel_create_issue_comment", R"({"repo":"g/r","number":7,"body":")" + body + R"("})"));
  }
  for (int id : ids) {
    auto result = McpClient::parse_tool_result(client.wait_response(id));
    EXPECT_FALSE(result.is_error) << result.text;
  }
  EXPECT_EQ(mock.requests().size(), 64u);
  // Reads are not recorded.
  mock.on("GET", "/g/r/-/issues/7", {{.body = "{}"}});
  EXPECT_FALSE(client.call_tool("qel_get_issue", R"({"repo":"g/r","number":7})").is_error);

  auto lines = lines_of(a.file);
  ASSERT_EQ(lines.size(), 64u);
  for (const auto& line : lines) {
    Json entry = Json::parse(line);  // throws on a torn line
    EXPECT_EQ(entry["tool"], "qel_create_issue_comment");
    EXPECT_EQ(entry["repo"], "g/r");
    EXPECT_EQ(entry["number"], 7);
    EXPECT_EQ(entry["outcome"], "ok");
    EXPECT_EQ(entry["status"], 200);
    EXPECT_EQ(entry["trace_id"], "trace-abc");
    EXPECT_EQ(entry["caller"], kCaller);
    EXPECT_GE(entry["duration_ms"].get<int>(), 150);
    EXPECT_EQ(entry["time"].get<std::string>().size(), 24u);  // 2026-12-13T12:00:00.123Z
    EXPECT_EQ(entry["time"].get<std::string>().back(), 'Z');
  }
  EXPECT_EQ(read_all(a.file).find("test-token"), std::string::npos);
}

TEST(AuditLog, OutcomesTraceContextAndRefusals) {
  MockPlatform mock;
  mock.on("PUT", "/g/r/-/pulls/3/merge", {{.status = 403, .body = "no", .headers = {{"x-trace-id", "t-403"}}}});
  mock.on("POST", "/g/r/-/issues", {{.body = R"({"number":"9"})"}});
  Audited a;
  McpClient client(audited(mock, a, {"--repos", "g/*"}));
  client.initialize();
  struct Case {
    std::string tool, args, meta;
    Json expected;  // members the line must have, with these values
    std::vector<std::string> absent;
    std::string sent_traceparent;  // what the platform saw
  } cases[] = {
      {"qel_merge_pull",
       R"({"repo":"g/r","number":3,"commit_title":"c"})",
       "",
       {{"outcome", "error"}, {"status", 403}, {"trace_id", "t-403"}, {"number", 3}},
       {"traceparent"},
       ""},
      {"qel_create_issue",
       R"({"repo":"g/r","title":"t"})",
       kTrace,
       {{"outcome", "ok"}, {"status", 200}, {"traceparent", kTrace}},
       {"number", "trace_id"},
       kTrace},
      // A malformed traceparent is ignored.
      {"qel_create_issue",
       R"({"repo":"g/r","title":"t"})",
       "00-xyz-00f067aa0ba902b7-01",
       {{"outcome", "ok"}},
       {"traceparent"},
       ""},
      {"qel_create_issue",
       R"({"repo":"g/r","title":"t"})",
       "00-00000000000000000000000000000000-00f067aa0ba902b7-01",
       {{"outcome", "ok"}},
       {"traceparent"},
       ""},
      // Refused by the scope: recorded, reads included, and nothing sent.
      {"qel_get_issue",
       R"({"repo":"other/x","number":1})",
       "",
       {{"outcome", "refused_scope"}, {"repo", "other/x"}},
       {"status"},
       "-"},
      {"qel_delete_workspace", R"({"pipeline_id":"p"})", "", {{"outcome", "refused_scope"}}, {"repo", "status"}, "-"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.meta);
    mock.clear();
    std::string params = R"({"name":")" + c.tool + R"(","arguments":)" + c.args;
    if (!c.meta.empty()) params += R"(,"_meta":{"traceparent":")" + c.meta + R"("})";
    params += "}";
    client.request("tools/call", params);
    auto lines = lines_of(a.file);
    ASSERT_EQ(lines.size(), ++seen);
    Json entry = Json::parse(lines.back());
    EXPECT_EQ(entry["tool"], c.tool);
    EXPECT_EQ(entry["caller"], kCaller);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(entry[key], value) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(entry.contains(key)) << key;
    auto requests = mock.requests();
    if (c.sent_traceparent == "-") {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].header("traceparent"), c.sent_traceparent);
      EXPECT_EQ(requests[0].header_count("traceparent"), c.sent_traceparent.empty() ? 0u : 1u);
    }
  }
}

TEST(AuditLog, ReopensTheFileOnSighupAndWritesToStandardError) {
  MockPlatform mock;
  mock.on_any({{.body = R"({"number":"1"})"}});
  Audited a;
  McpClient client(audited(mock, a));
  client.initialize();
  const std::string call = R"({"repo":"g/r","title":"t"})";
  EXPECT_FALSE(client.call_tool("qel_create_issue", call).is_error);
  ASSERT_EQ(std::rename(a.file.c_str(), (a.file + ".1").c_str()), 0);
  // Until the signal, lines follow the file to its new name.
  EXPECT_FALSE(client.call_tool("qel_create_issue", call).is_error);
  client.process().kill(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(client.call_tool("qel_create_issue", call).is_error);
  EXPECT_EQ(lines_of(a.file + ".1").size(), 2u);
  EXPECT_EQ(lines_of(a.file).size(), 1u);
  EXPECT_EQ(client.process().wait_exit(100), std::nullopt);  // SIGHUP did not end it

  auto options = ServerProcess::for_mock(mock);
  options.env["QEL_AUDIT_LOG"] = "-";
  McpClient to_stderr(options);
  to_stderr.initialize();
  EXPECT_FALSE(to_stderr.call_tool("qel_create_issue", call).is_error);
  std::string err = to_stderr.process().stderr_text_once(R"("tool":"qel_create_issue")");
  EXPECT_NE(err.find(R"("outcome":"ok")"), std::string::npos) << err;

  // A file that cannot be opened stops the server at start.
  auto bad = ServerProcess::for_mock(mock);
  bad.args.insert(bad.args.end(), {"--audit-log", a.dir->path() + "/missing/dir/audit.jsonl"});
  ServerProcess server(bad);
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_NE(server.stderr_text().find("cannot open the audit log"), std::string::npos) << server.stderr_text();
}

}  // namespace

namespace {

// A write whose client cancels it after the platform received it may have
// taken effect: the line says cancelled and sent (with the status when the
// answer had begun to arrive), never a plain error.
TEST(AuditLog, AWriteCancelledAfterItWasSentSaysSo) {
  MockPlatform mock;
  struct Case {
    const char* what;
    MockPlatform::Reply reply;
    Json status;  // null: none in the line
  } cases[] = {
      {"no answer yet", {.body = R"({"merged":true})", .delay_ms = 20000}, nullptr},
      {"status and headers arrived", {.body = std::string(4096, ' ') + "{}", .chunk_bytes = 1, .chunk_delay_ms = 50},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mock.clear();
    mock.on("PUT", "/g/r/-/pulls/3/merge", {c.reply});
    Audited a;
    ServerProcess server(audited(mock, a));
    server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    ASSERT_TRUE(server.read_line());
    server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qel_merge_pull",)"
                R"("arguments":{"repo":"g/r","number":3,"commit_title":"c"}}})");
    ASSERT_TRUE(mock.wait_for_requests(1, 10000));
    if (!c.status.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the headers arrive
    server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    // The cancelled call gets no answer; the next request's answer comes first.
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    auto next = server.read_line();
    ASSERT_TRUE(next);
    EXPECT_EQ(Json::parse(*next)["id"], 2);
    std::vector<std::string> lines;
    for (int wait = 0; wait < 100 && (lines = lines_of(a.file)).empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(lines.size(), 1u);
    Json entry = Json::parse(lines[0]);
    EXPECT_EQ(entry["outcome"], "cancelled") << entry;
    EXPECT_EQ(entry["sent"], true) << entry;
    EXPECT_EQ(entry.contains("status") ? entry["status"] : Json(), c.status) << entry;
  }
}

}  // namespace
