// Progress notifications over stdio: the runner-log download and the log
// tools, given a progress token, tell how the download goes before they
// answer, at most every 250 ms; without a token, or from other tools, there
// are none, and the answer is the same either way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mock_platform.hpp"
#include "server_process.hpp"

namespace qeltest {
namespace {

using Json = nlohmann::json;

struct Exchange {
  std::vector<Json> notifications;  // what came before the answer
  Json answer;
};

// Sends one tools/call (with `meta` as its _meta when not empty) and reads
// up to its answer.
Exchange call(ServerProcess& server, int id, const std::string& tool, const std::string& args,
              const std::string& meta) {
  std::string params = R"({"name":")" + tool + R"(","arguments":)" + args;
  if (!meta.empty()) params += R"(,"_meta":)" + meta;
  params += "}";
  server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" + params + "}");
  Exchange out;
  for (;;) {
    auto line = server.read_line(20000);
    if (!line) throw std::runtime_error("no answer: " + server.stderr_text());
    Json message = Json::parse(*line);
    if (message.contains("id") && message["id"] == id) {
      out.answer = message;
      return out;
    }
    out.notifications.push_back(message);
  }
}

TEST(Progress, LongDownloadsReportBeforeTheirAnswer) {
  MockPlatform mock;
  std::string log;
  for (int i = 1; i <= 20000; ++i) log += "line " + std::to_string(i) + " of the runner log\n";
  // About 1.6 s of pauses: six or so reports at 250 ms apart.
  mock.on("GET", "/g/r/-/build/runner/download/log/p-1",
          {{.body = log, .content_type = "text/plain", .chunk_bytes = 32 * 1024, .chunk_delay_ms = 100}});
  mock.on("GET", "/g/r", {{.body = R"({"id":"1"})"}});
  auto options = ServerProcess::for_mock(mock);
  options.args.push_back("--tools");
  options.args.push_back("qel_read_build_log");
  ServerProcess server(options);
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  ASSERT_TRUE(server.read_line());
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  const std::string log_args = R"({"repo":"g/r","pipeline_id":"p-1"})";
  struct Case {
    const char* name;
    std::string tool, args, meta;
    Json token;  // null: no notifications expected
  };
  const Case cases[] = {
      {"download, string token", "qel_build_runner_download_log", log_args, R"({"progressToken":"t-1"})", "t-1"},
      {"read tail, integer token", "qel_read_build_log", R"({"repo":"g/r","pipeline_id":"p-1","tail":2})",
       R"({"progressToken":7})", 7},
      {"download, no token", "qel_build_runner_download_log", log_args, "", nullptr},
      {"download, other _meta", "qel_build_runner_download_log", log_args, R"({"x":1})", nullptr},
      {"a tool that reports nothing", "qel_get_repository", R"({"repo":"g/r"})", R"({"progressToken":"t-2"})",
       nullptr},
  };
  int id = 1;
  std::map<std::string, Json> answers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange got = call(server, id, c.tool, c.args, c.meta);
    EXPECT_EQ(got.answer["result"]["isError"], false) << got.answer.dump();
    if (c.token.is_null()) {
      EXPECT_TRUE(got.notifications.empty()) << got.notifications.size();
    } else {
      EXPECT_GE(got.notifications.size(), 3u);
      EXPECT_LE(got.notifications.size(), 12u);  // 250 ms apart at least
      std::uint64_t last = 0;
      for (const auto& n : got.notifications) {
        EXPECT_EQ(n["method"], "notifications/progress");
        EXPECT_EQ(n["params"]["progressToken"], c.token);
        EXPECT_GT(n["params"]["progress"].get<std::uint64_t>(), last);
        last = n["params"]["progress"];
        EXPECT_EQ(n["params"]["total"], log.size());
      }
    }
    // Nothing follows the answer.
    EXPECT_FALSE(server.read_line(400)) << "a line after the answer";
    answers[c.name] = got.answer["result"];
    ++id;
  }
  // Progress never changes the answer.
  EXPECT_EQ(answers["download, string token"], answers["download, no token"]);
  EXPECT_EQ(answers["download, no token"]["content"][0]["text"], log);
}

}  // namespace
}  // namespace qeltest
