// The log tools end to end: the opt-in `logs` family, searching a runner log
// and reading windows of it, over the real server and the mock platform;
// and the memory a 200 MB log served slowly takes while it streams through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"
#include "tool_table.hpp"

namespace qeltest {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A sanitizer's quarantine holds on to freed memory, so the server's peak
// RSS says nothing about what it keeps there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kLogPath = "/g/r/-/build/runner/download/log/p-1";

ServerProcess::Options with(const MockPlatform& mock, std::vector<std::string> args) {
  auto options = ServerProcess::for_mock(mock);
  for (auto& a : args) options.args.push_back(std::move(a));
  return options;
}

// Thirty lines: errors on the first and the last (which has no line feed),
// warnings whose contexts overlap, a CRLF line.
std::vector<std::string> fixture_lines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 30; ++i) lines.push_back("step " + std::to_string(i) + " ok");
  lines[0] = "ERROR first line";
  lines[9] = "warning: disk";
  lines[11] = "warning: cpu";
  lines[19] = "error: x";
  lines[29] = "ERROR last line";
  return lines;
}

std::string fixture_log() {
  std::string log;
  auto lines = fixture_lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    log += lines[i];
    if (i == 14) log += '\r';
    if (i + 1 < lines.size()) log += '\n';
  }
  return log;
}

// Lines `first` to `last` of the fixture (1-based, inclusive).
Json lines_of(int first, int last) {
  auto lines = fixture_lines();
  Json out = Json::array();
  for (int n = first; n <= last; ++n) out.push_back(lines[static_cast<std::size_t>(n - 1)]);
  return out;
}

Json excerpt(int first, int last, std::vector<int> matches) {
  return {{"first_line", first}, {"lines", lines_of(first, last)}, {"matches", matches}};
}

long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmHWM:") status >> value;
  }
  return value;
}

class LogToolsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mock_ = new MockPlatform();
    client_ = new McpClient(with(*mock_, {"--toolsets", "logs"}), 30000);
    client_->initialize();
  }
  static void TearDownTestSuite() {
    delete client_;
    delete mock_;
  }
  void SetUp() override { mock_->on("GET", kLogPath, {{.body = fixture_log(), .content_type = "text/plain"}}); }

  static Json answer(const std::string& tool, const std::string& args) {
    ToolResult result = client_->call_tool(tool, args);
    EXPECT_FALSE(result.error) << result.error->message;
    EXPECT_FALSE(result.is_error) << result.text;
    return Json::parse(result.text);
  }

  static MockPlatform* mock_;
  static McpClient* client_;
};

MockPlatform* LogToolsTest::mock_ = nullptr;
McpClient* LogToolsTest::client_ = nullptr;

TEST(LogToolset, IsListedOnlyWhenAskedFor) {
  MockPlatform mock;
  struct Case {
    std::vector<std::string> args;
    std::size_t tools;
    bool logs;
  };
  const Case cases[] = {
      {{}, qeltest::default_tool_count(), false},
      {{"--toolsets", "builds"}, qeltest::family_tool_count({"builds"}), false},
      {{"--toolsets", "builds,logs"}, qeltest::family_tool_count({"builds", "logs"}), true},
      {{"--toolsets", "all"}, qeltest::every_tool_count(), true},
      {{"--tools", "qel_search_build_log,qel_read_build_log"}, qeltest::default_tool_count() + 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    McpClient client(with(mock, c.args));
    client.initialize();
    auto tools = client.request("tools/list", "{}")["result"]["tools"];
    EXPECT_EQ(tools.size(), c.tools);
    bool listed = false;
    for (const auto& t : tools) listed = listed || t["name"] == "qel_search_build_log";
    EXPECT_EQ(listed, c.logs);
    if (!c.logs) {
      auto result = client.call_tool("qel_read_build_log", R"({"repo":"g/r","pipeline_id":"p-1"})");
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->message, "tool not found");
    }
  }
}

TEST_F(LogToolsTest, SearchFindsLinesWithTheirContext) {
  struct Case {
    const char* args;
    Json excerpts;
    int match_count, lines_read;
    bool complete;
  };
  const Case cases[] = {
      // The first and the last line, the last without a line feed.
      {R"("pattern":"^ERROR","context":1)", {excerpt(1, 2, {1}), excerpt(29, 30, {30})}, 2, 30, true},
      // Overlapping contexts make one excerpt.
      {R"("pattern":"warning")", {excerpt(8, 14, {10, 12})}, 2, 30, true},
      {R"("pattern":"warning","context":0)", {excerpt(10, 10, {10}), excerpt(12, 12, {12})}, 2, 30, true},
      // Touching contexts too: 10+1 and 12-1 meet.
      {R"("pattern":"warning","context":1)", {excerpt(9, 13, {10, 12})}, 2, 30, true},
      // Enough matches: reading stops after the last one's context.
      {R"("pattern":"(?i)error","context":1,"max_matches":2)", {excerpt(1, 2, {1}), excerpt(19, 21, {20})}, 2, 21,
       false},
      {R"("pattern":"no such thing")", Json::array(), 0, 30, true},
      // The CR of a CRLF line is not part of it.
      {R"("pattern":"^step 15 ok$","context":0)", {excerpt(15, 15, {15})}, 1, 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Json got = answer("qel_search_build_log", std::string(R"({"repo":"g/r","pipeline_id":"p-1",)") + c.args + "}");
    EXPECT_EQ(got["excerpts"], c.excerpts);
    EXPECT_EQ(got["match_count"], c.match_count);
    EXPECT_EQ(got["lines_read"], c.lines_read);
    EXPECT_EQ(got["complete"], c.complete);
  }
}

TEST_F(LogToolsTest, ReadGivesWindowsAndTails) {
  struct Case {
    const char* args;
    int first_line;
    Json lines;
    Json total_lines;  // null: unknown, the log was not read to its end
    bool more_after;
  };
  const Case cases[] = {
      {R"("tail":3)", 28, lines_of(28, 30), 30, false},
      {R"("tail":100)", 1, lines_of(1, 30), 30, false},
      {R"("start_line":9,"line_count":3)", 9, lines_of(9, 11), nullptr, true},
      {R"("line_count":2)", 1, lines_of(1, 2), nullptr, true},
      {R"("start_line":29,"line_count":5)", 29, lines_of(29, 30), 30, false},
      {R"("start_line":40)", 0, Json::array(), 30, false},
      {R"("start_line":15,"line_count":1)", 15, Json::array({"step 15 ok"}), nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Json got = answer("qel_read_build_log", std::string(R"({"repo":"g/r","pipeline_id":"p-1",)") + c.args + "}");
    EXPECT_EQ(got["first_line"], c.first_line);
    EXPECT_EQ(got["lines"], c.lines);
    EXPECT_EQ(got.contains("total_lines") ? got["total_lines"] : Json(), c.total_lines);
    EXPECT_EQ(got["more_after"], c.more_after);
  }
}

TEST_F(LogToolsTest, ArgumentsThatMakeNoSenseAreParameterErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"qel_search_build_log", R"("pattern":"(a")"},
      {"qel_search_build_log", R"("pattern":"a","context":21)"},
      {"qel_search_build_log", R"("pattern":"a","max_matches":0)"},
      {"qel_read_build_log", R"("tail":3,"start_line":2)"},
      {"qel_read_build_log", R"("line_count":0)"},
      {"qel_read_build_log", R"("tail":5001)"},
      {"qel_read_build_log", R"("start_line":0)"},
  };
  mock_->clear();
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(args);
    auto result = client_->call_tool(tool, std::string(R"({"repo":"g/r","pipeline_id":"p-1",)") + args + "}");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, -32602);
    EXPECT_EQ(result.error->message.rfind("failed to deserialize parameters: ", 0), 0u) << result.error->message;
  }
  EXPECT_TRUE(mock_->requests().empty());  // nothing was downloaded
}

TEST_F(LogToolsTest, APatternThatWouldBacktrackForeverAnswersFast) {
  std::string line(200000, 'a');
  mock_->on("GET", kLogPath, {{.body = "start\n" + line + "b\nend\n", .content_type = "text/plain"}});
  auto start = Clock::now();
  Json got = answer("qel_search_build_log", R"({"repo":"g/r","pipeline_id":"p-1","pattern":"(a+)+$"})");
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
  // Only the first 64 KiB of a line are searched, all of them 'a's here.
  EXPECT_EQ(got["match_count"], 1);
  std::string shown = got["excerpts"][0]["lines"][1];
  EXPECT_EQ(shown.substr(0, 4096), line.substr(0, 4096));
  EXPECT_EQ(shown.substr(4096), " … [195905 more bytes on this line]");
}

TEST_F(LogToolsTest, PlatformFailuresAreToolErrors) {
  mock_->on("GET", kLogPath, {{.status = 404, .body = "no such pipeline"}});
  auto result = client_->call_tool("qel_read_build_log", R"({"repo":"g/r","pipeline_id":"p-1","tail":1})");
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text, "no such pipeline");
}

// With failed_stage, the build's status names the stage that failed, and its
// own lines are read through the same window (the end of it by default).
TEST_F(LogToolsTest, FailedStageReadsTheStageTheBuildNames) {
  mock_->on("GET", "/g/r/-/build/status/7",
            {{.body = R"({"status":"error","pipelinesStatus":{
                "first":{"id":"7-001","stages":[{"id":"prepare","status":"success"},
                          {"id":"stage-1","name":"test","status":"error","duration":12},
                          {"id":"stage-2","status":"FAILED"}]},
                "second":{"id":"7-002","stages":[{"id":"prepare","status":"success"},{"id":"stage-0","status":"running"}]},
                "third":{"id":"7-003"}}})"}});
  Json content = Json::array();
  for (int i = 1; i <= 250; ++i) content.push_back("stage line " + std::to_string(i));
  mock_->on("GET", "/g/r/-/build/logs/stage/7/7-001/stage-1", {{.body = Json{{"content", content}}.dump()}});
  auto stage_lines = [&](int first, int last) {
    Json out = Json::array();
    for (int n = first; n <= last; ++n) out.push_back(content[static_cast<std::size_t>(n - 1)]);
    return out;
  };
  const Json failed = {{"duration", 12}, {"id", "stage-1"}, {"name", "test"}, {"status", "error"}};

  struct Case {
    const char* args;
    int first_line;
    Json lines, total_lines;
    bool more_after;
  };
  const Case cases[] = {
      {R"("pipeline_id":"7-001","failed_stage":true)", 51, stage_lines(51, 250), 250, false},
      {R"("pipeline_id":"7-001","failed_stage":true,"sn":"7","tail":2)", 249, stage_lines(249, 250), 250, false},
      {R"("pipeline_id":"7-001","failed_stage":true,"start_line":3,"line_count":2)", 3, stage_lines(3, 4), nullptr,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    mock_->clear();
    Json got = answer("qel_read_build_log", std::string(R"({"repo":"g/r",)") + c.args + "}");
    EXPECT_EQ(got["first_line"], c.first_line);
    EXPECT_EQ(got["lines"], c.lines);
    EXPECT_EQ(got.contains("total_lines") ? got["total_lines"] : Json(), c.total_lines);
    EXPECT_EQ(got["more_after"], c.more_after);
    EXPECT_EQ(got["stage"], failed);
    // The status and the stage; the runner's log is not downloaded.
    auto requests = mock_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path(), "/g/r/-/build/status/7");
    EXPECT_EQ(requests[1].path(), "/g/r/-/build/logs/stage/7/7-001/stage-1");
  }

  // No failed stage to read: one line that says why, and nothing else fetched.
  const std::pair<const char*, const char*> refusals[] = {
      {R"("pipeline_id":"7-002")", "no stage of pipeline 7-002 failed (prepare success, stage-0 running)"},
      {R"("pipeline_id":"7-003")", "no stage of pipeline 7-003 failed (it has no stages)"},
      {R"("pipeline_id":"7-009")", "pipeline 7-009 is not in the status of build 7"},
  };
  for (const auto& [args, text] : refusals) {
    SCOPED_TRACE(args);
    mock_->clear();
    auto result = client_->call_tool("qel_read_build_log", std::string(R"({"repo":"g/r","failed_stage":true,)") + args + "}");
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, text);
    EXPECT_EQ(mock_->requests().size(), 1u);
  }

  // sn cannot be guessed from a pipeline id without a dash, and means nothing without failed_stage.
  for (const char* args : {R"("pipeline_id":"p1","failed_stage":true)", R"("pipeline_id":"7-001","sn":"7")"}) {
    SCOPED_TRACE(args);
    auto result = client_->call_tool("qel_read_build_log", std::string(R"({"repo":"g/r",)") + args + "}");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, -32602);
  }
}

// With content safety on, hidden characters leave log lines before they are
// searched or shown: a pattern matches what the assistant sees.
TEST(LogContentSafety, HiddenTextLeavesLogLines) {
  MockPlatform mock;
  // A zero-width space inside a word, a tag character, a bidi override.
  mock.on("GET", kLogPath,
          {{.body = "pass\u200Bword leaked\nok \U000E0041line\n\u202Eevil\n", .content_type = "text/plain"}});
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip);
    std::vector<std::string> args = {"--toolsets", "logs"};
    if (strip) args.insert(args.end(), {"--content-safety", "strip"});
    McpClient client(with(mock, args));
    client.initialize();
    auto read = client.call_tool("qel_read_build_log", R"({"repo":"g/r","pipeline_id":"p-1"})");
    ASSERT_FALSE(read.is_error) << read.text;
    Json expected = strip ? Json::array({"password leaked", "ok line", "evil"})
                          : Json::array({"pass\u200Bword leaked", "ok \U000E0041line", "\u202Eevil"});
    EXPECT_EQ(Json::parse(read.text)["lines"], expected);
    auto search = client.call_tool("qel_search_build_log", R"({"repo":"g/r","pipeline_id":"p-1","pattern":"password"})");
    ASSERT_FALSE(search.is_error) << search.text;
    EXPECT_EQ(Json::parse(search.text)["match_count"], strip ? 1 : 0);
  }
}

// A 200 MB log, served slowly, passes through the server in bounded memory:
// a tail reads it all, a search for a rare line too, and a window stops
// reading early.
TEST(LogStreaming, ALargeLogStaysOutOfMemory) {
  MockPlatform mock;
  std::string log;
  constexpr std::size_t kBytes = 200u << 20;
  log.reserve(kBytes + 200);
  std::string filler(70, 'x');
  for (long n = 1; log.size() < kBytes; ++n) {
    log += "2026-01-01T00:00:00Z step ";
    log += std::to_string(n);
    log += ": ";
    log += filler;
    log += '\n';
  }
  log += "FATAL: the very end\n";
  mock.on("GET", kLogPath, {{.body = log, .content_type = "text/plain", .chunk_bytes = 1u << 20, .chunk_delay_ms = 5}});
  mock.on("GET", "/g/r", {{.body = R"({"id":"1"})"}});
  McpClient client(with(mock, {"--toolsets", "logs,repos"}), 120000);
  client.initialize();
  client.call_tool("qel_get_repository", R"({"repo":"g/r"})");  // warm: TLS, the worker thread
  long idle = peak_rss_kb(client.process().pid());

  auto tail = client.call_tool("qel_read_build_log", R"({"repo":"g/r","pipeline_id":"p-1","tail":5})");
  ASSERT_FALSE(tail.is_error) << tail.text;
  Json window = Json::parse(tail.text);
  EXPECT_EQ(window["lines"].back(), "FATAL: the very end");
  auto search = client.call_tool("qel_search_build_log", R"({"repo":"g/r","pipeline_id":"p-1","pattern":"^FATAL"})");
  ASSERT_FALSE(search.is_error) << search.text;
  EXPECT_EQ(Json::parse(search.text)["match_count"], 1);
  long peak = peak_rss_kb(client.process().pid());
  std::printf("200 MB log: idle peak RSS %.1f MB, after a tail and a search %.1f MB (+%.1f MB)\n", idle / 1024.0,
              peak / 1024.0, (peak - idle) / 1024.0);
  if (!kSanitized) {
    EXPECT_LT(peak - idle, 30 * 1024);
  }

  auto start = Clock::now();
  auto head = client.call_tool("qel_read_build_log", R"({"repo":"g/r","pipeline_id":"p-1","line_count":3})");
  auto head_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(Json::parse(head.text)["more_after"], true);
  EXPECT_LT(head_ms, 2000);  // the whole log takes a second of pauses alone
}

}  // namespace
}  // namespace qeltest
