// Progress notifications: the runner-log download and the log tools, given a
// progress token, tell how the download goes before they answer, at most
// every 250 ms; without a token, or from other tools, there are none, and
// the answer is the same either way. Over stdio they are lines before the
// answer; over HTTP the answer becomes an event stream when the client
// accepts one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"

namespace qeltest {
namespace {

using Json = nlohmann::json;

// What one tools/call produced on stdout: every message read before the one carrying its id, and
// that one.
struct Exchange {
  std::vector<Json> notifications;  // what came before the answer
  Json answer;
};

// Sends one tools/call (with `meta` as its _meta when not empty) and reads
// up to its answer.
Exchange call(ServerProcess& server, int id, const std::string& tool, const std::string& args,
              const std::string& meta) {
  // Built as text, so `args` and `meta` must already be JSON objects; they go in unquoted.
  std::string params = R"({"name":")" + tool + R"(","arguments":)" + args;
  if (!meta.empty()) params += R"(,"_meta":)" + meta;
  params += "}";
  server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" + params + "}");
  Exchange out;
  for (;;) {
    auto line = server.read_line(20000);
    // No line came in time: the server's stderr goes into the exception to show why.
    if (!line) throw std::runtime_error("no answer: " + server.stderr_text());
    Json message = Json::parse(*line);
    // Only the request's own id marks the answer. Progress notifications carry no id and are
    // collected, which holds because one call at a time is in flight.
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
  // Each line is 24 bytes plus the digits of its number: 480000 + 88894 = 568894 bytes, served as
  // 18 chunks of 32 KiB.
  for (int i = 1; i <= 20000; ++i) log += "line " + std::to_string(i) + " of the runner log\n";
  // About 1.6 s of pauses: six or so reports at 250 ms apart.
  mock.on("GET", "/g/r/-/build/runner/download/log/p-1",
          {{.body = log, .content_type = "text/plain", .chunk_bytes = 32 * 1024, .chunk_delay_ms = 100}});
  mock.on("GET", "/g/r", {{.body = R"({"id":"1"})"}});
  auto options = ServerProcess::for_mock(mock);
  options.args.push_back("--tools");
  options.args.push_back("qel_read_build_log");
  ServerProcess server(options);
  // The initialize answer is read here so call() never takes it for a tool's message.
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  ASSERT_TRUE(server.read_line());
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  const std::string log_args = R"({"repo":"g/r","pipeline_id":"p-1"})";
  struct Case {
    const char* name;
    std::string tool, args, meta;
    Json token;  // null: no notifications expected
  };
  // Progress is expected for a string token and an integer token, each echoed with its JSON type.
  // None is expected without _meta, with a _meta lacking progressToken, or from a tool that never
  // reports.
  const Case cases[] = {
      {"download, string token", "qel_build_runner_download_log", log_args, R"({"progressToken":"t-1"})", "t-1"},
      {"read tail, integer token", "qel_read_build_log", R"({"repo":"g/r","pipeline_id":"p-1","tail":2})",
       R"({"progressToken":7})", 7},
      {"download, no token", "qel_build_runner_download_log", log_args, "", nullptr},
      {"download, other _meta", "qel_build_runner_download_log", log_args, R"({"x":1})", nullptr},
      {"a tool that reports nothing", "qel_get_repository", R"({"repo":"g/r"})", R"({"progressToken":"t-2"})",
       nullptr},
  };
  // Ids start at 1 because the handshake used 0.
  int id = 1;
  std::map<std::string, Json> answers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange got = call(server, id, c.tool, c.args, c.meta);
    EXPECT_EQ(got.answer["result"]["isError"], false) << got.answer.dump();
    if (c.token.is_null()) {
      EXPECT_TRUE(got.notifications.empty()) << got.notifications.size();
    } else {
      // The paced download spans several 250 ms windows, so at least 3 reports are expected.
      EXPECT_GE(got.notifications.size(), 3u);
      EXPECT_LE(got.notifications.size(), 12u);  // 250 ms apart at least
      // Because this starts at 0, the strict check below also requires the first report to be
      // above 0.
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
    // Kept by case name so the answers with and without a token can be compared after the loop.
    answers[c.name] = got.answer["result"];
    ++id;
  }
  // Progress never changes the answer.
  EXPECT_EQ(answers["download, string token"], answers["download, no token"]);
  // The text is the whole log byte for byte, whether or not progress was reported.
  EXPECT_EQ(answers["download, no token"]["content"][0]["text"], log);
}

// The messages of an event-stream body, in order.
std::vector<Json> events_of(const std::string& body) {
  // Each "data: " line holds one JSON message; substr(6) drops the prefix, and all other lines are
  // skipped.
  std::vector<Json> out;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("data: ", 0) == 0) out.push_back(Json::parse(line.substr(6)));
  }
  return out;
}

TEST(Progress, OverHttpTheAnswerBecomesAnEventStream) {
  MockPlatform mock;
  std::string log;
  for (int i = 1; i <= 20000; ++i) log += "line " + std::to_string(i) + " of the runner log\n";
  mock.on("GET", "/g/r/-/build/runner/download/log/p-1",
          {{.body = log, .content_type = "text/plain", .chunk_bytes = 32 * 1024, .chunk_delay_ms = 100}});
  HttpServer server(mock, {"--toolsets", "builds,logs"});
  // `token` goes in raw: a string token is passed with its quotes, as R"("t-1")", an integer bare,
  // as "9", and an empty one leaves progressToken out. The closing "}}}" closes _meta, params and
  // the request.
  auto call = [](int id, const std::string& tool, const std::string& args, const std::string& token) {
    std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                       R"("io.modelcontextprotocol/clientCapabilities":{})";
    if (!token.empty()) meta += R"(,"progressToken":)" + token;
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + args + "," + meta + "}}}";
  };
  // Replaces only the Accept value in the standard header set for this method and tool.
  auto headers = [](const std::string& tool, const std::string& accept) {
    auto h = modern_headers("tools/call", tool);
    for (auto& [name, value] : h) {
      if (name == "Accept") value = accept;
    }
    return h;
  };
  const std::string log_args = R"({"repo":"g/r","pipeline_id":"p-1"})";
  const std::string both = "application/json, text/event-stream";

  // Asked for, and acceptable: progress events, then the result, then nothing.
  auto streamed = server.post(call(1, "qel_build_runner_download_log", log_args, R"("t-1")"),
                              headers("qel_build_runner_download_log", both));
  ASSERT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.header("content-type"), "text/event-stream");
  // Proxies that buffer responses, such as nginx, read "no" here as passing each event on at once.
  EXPECT_EQ(streamed.header("x-accel-buffering"), "no");
  auto events = events_of(streamed.body);
  // The same progress bounds as over stdio, 3 to 12, plus the final result event.
  ASSERT_GE(events.size(), 4u) << streamed.body.substr(0, 400);
  EXPECT_LE(events.size(), 13u);  // 250 ms apart at least
  std::uint64_t last = 0;
  // Every event but the last must be progress; the last is checked as the answer below.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["method"], "notifications/progress");
    EXPECT_EQ(events[i]["params"]["progressToken"], "t-1");
    EXPECT_GT(events[i]["params"]["progress"].get<std::uint64_t>(), last);
    last = events[i]["params"]["progress"];
    EXPECT_EQ(events[i]["params"]["total"], log.size());
  }
  EXPECT_EQ(events.back()["id"], 1);
  EXPECT_EQ(events.back()["result"]["content"][0]["text"], log);

  // Otherwise the same result as plain JSON: no token, a client that takes
  // only JSON, a tool that reports nothing.
  struct Case {
    const char* name;
    std::string tool, args, token, accept;
  };
  // All cases reuse id 1, so a download answer can equal the streamed final event, id included.
  const Case plain[] = {
      {"no token", "qel_build_runner_download_log", log_args, "", both},
      {"JSON only", "qel_build_runner_download_log", log_args, R"("t-2")", "application/json"},
      {"event stream refused", "qel_build_runner_download_log", log_args, R"("t-3")",
       "application/json, text/event-stream;q=0"},
      {"reports nothing", "qel_get_build_status", R"({"repo":"g/r","sn":"1"})", R"("t-4")", both},
  };
  // Route for the silent build-status tool; the running server shares this mock.
  mock.on("GET", "/g/r/-/build/status/1", {{.body = R"({"status":"ok"})"}});
  for (const auto& c : plain) {
    SCOPED_TRACE(c.name);
    auto reply = server.post(call(1, c.tool, c.args, c.token), headers(c.tool, c.accept));
    ASSERT_EQ(reply.status, 200);
    // A JSON-only Accept, text/event-stream with q=0 (not acceptable), no token, or a silent tool
    // each fall back to a plain JSON body.
    EXPECT_EQ(reply.header("content-type"), "application/json");
    if (c.tool == "qel_build_runner_download_log") {
      EXPECT_EQ(Json::parse(reply.body), events.back());
    }
  }

  // The stream is framed so that the connection carries the next request.
  RawConnection raw(server.port());
  std::string body = call(5, "qel_read_build_log", R"({"repo":"g/r","pipeline_id":"p-1","tail":1})", "9");
  std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Accept: " + both + "\r\nMCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\n"
                     "Mcp-Name: qel_read_build_log\r\nAuthorization: Bearer t\r\nContent-Length: ";
  ASSERT_TRUE(raw.send(head + std::to_string(body.size()) + "\r\n\r\n" + body));
  // "\r\n0\r\n\r\n" is the empty chunk that ends a chunked body. An answer ended by closing the
  // connection would leave no way to send the second request.
  std::string first = raw.read_until("\r\n0\r\n\r\n", 20000);
  EXPECT_NE(first.find("Transfer-Encoding: chunked"), std::string::npos) << first.substr(0, 300);
  EXPECT_NE(first.find("notifications/progress"), std::string::npos);
  // The tool's text is itself JSON, so its quotes appear escaped; first_line 20000 is the single
  // line that tail 1 returns.
  EXPECT_NE(first.find(R"("text":"{\"first_line\":20000)"), std::string::npos);
  std::string list = R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
  ASSERT_TRUE(raw.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: " + both +
                       "\r\nMCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/list\r\nAuthorization: Bearer t\r\n"
                       "Content-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list));
  std::string second = raw.read_until("qel_read_build_log", 5000);
  // The second read must start at the next status line, so nothing of the first response followed
  // its terminator.
  EXPECT_EQ(second.rfind("HTTP/1.1 200 OK", 0), 0u) << second.substr(0, 300);
}

}  // namespace
}  // namespace qeltest
