// The drain after SIGTERM or SIGINT as a load balancer sees it: readiness
// fails at once while requests are still served, the listener closes after
// the drain delay, a request arriving on an open connection after that gets
// a 503 before any work, calls cut at the grace limit say so, and a second
// signal ends the process at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_server.hpp"
#include "mock_platform.hpp"

namespace {

using qeltest::HttpServer;
using qeltest::MockPlatform;
using qeltest::modern_body;
using qeltest::modern_headers;
using qeltest::RawConnection;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kSlowCall =
    modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/slow"})");

bool refuses_connections(int port) {
  try {
    RawConnection probe(port);
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

TEST(HttpDrain, ReadinessFailsAtOnceAndTheListenerClosesAfterTheDelay) {
  MockPlatform mock;
  HttpServer server(mock, {"--drain-delay", "2"});
  // A keep-alive connection that stays idle through the drain.
  RawConnection idle(server.port());
  idle.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(idle.read_until("ok\n", 3000).starts_with("HTTP/1.1 200 "));

  auto start = std::chrono::steady_clock::now();
  server.process().kill(SIGTERM);
  std::this_thread::sleep_for(100ms);
  auto ready = server.request("GET", "/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "draining\n");
  // During the delay requests are still served, each on its last connection.
  auto served = server.post(modern_body(2, "tools/list"), modern_headers("tools/list"));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.header("connection"), "close");

  while (!refuses_connections(server.port()) && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(50ms);
  }
  auto closed_after = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(refuses_connections(server.port()));
  EXPECT_GE(closed_after, 1800ms);
  EXPECT_LT(closed_after, 4s);
  bool closed = false;
  idle.read_all(1000, &closed);
  EXPECT_TRUE(closed) << "the idle connection is closed with the listener";
  EXPECT_EQ(server.process().wait_exit(3000), 0);
}

TEST(HttpDrain, RequestsStillArrivingAreRefusedBeforeAnyWork) {
  MockPlatform mock;
  mock.on("GET", "/g/slow", {{.body = R"({"name":"slow"})", .delay_ms = 1500}});
  mock.on("GET", "/g/r", {{.body = "{}"}});
  HttpServer server(mock, {"--drain-delay", "0"});
  // A call in flight keeps the server draining...
  std::thread caller([&] { server.post(kSlowCall, modern_headers("tools/call", "qel_get_repository")); });
  ASSERT_TRUE(mock.wait_for_requests(1, 5000));
  // ...while a request is half-way through its head on another connection.
  RawConnection late(server.port());
  late.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  std::this_thread::sleep_for(100ms);
  server.process().kill(SIGTERM);
  std::this_thread::sleep_for(200ms);
  std::string call = modern_body(3, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r"})");
  late.send("Content-Type: application/json\r\nAuthorization: Bearer t\r\nMCP-Protocol-Version: 2026-07-28\r\n"
            "Mcp-Method: tools/call\r\nMcp-Name: qel_get_repository\r\nContent-Length: " +
            std::to_string(call.size()) + "\r\n\r\n" + call);
  bool closed = false;
  std::string answer = late.read_all(3000, &closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(closed);
  caller.join();
  EXPECT_EQ(mock.requests().size(), 1u) << "the late call never reached the platform";
  EXPECT_EQ(server.process().wait_exit(3000), 0);
}

TEST(HttpDrain, CallsCutAtTheGraceLimitAreReportedAsCancelled) {
  MockPlatform mock;
  mock.on("GET", "/g/slow", {{.body = "{}", .delay_ms = 20000}});
  HttpServer server(mock, {"--drain-delay", "0", "--shutdown-grace", "1"});
  HttpServer::Reply reply;
  std::thread caller([&] { reply = server.post(kSlowCall, modern_headers("tools/call", "qel_get_repository")); });
  ASSERT_TRUE(mock.wait_for_requests(1, 5000));
  server.process().kill(SIGTERM);
  caller.join();
  EXPECT_EQ(reply.status, 200);
  auto result = Json::parse(reply.body)["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_TRUE(result["content"][0]["text"].get<std::string>().starts_with("The call was cancelled")) << reply.body;
  EXPECT_EQ(server.process().wait_exit(3000), 0);
  EXPECT_NE(server.process().stderr_text().find("tool=qel_get_repository outcome=cancelled"), std::string::npos);
}

TEST(HttpDrain, ASecondSignalEndsTheProcessAtOnce) {
  MockPlatform mock;
  mock.on("GET", "/g/slow", {{.body = "{}", .delay_ms = 20000}});
  HttpServer server(mock, {"--drain-delay", "10", "--shutdown-grace", "30"});
  std::thread caller([&] { server.post(kSlowCall, modern_headers("tools/call", "qel_get_repository")); });
  ASSERT_TRUE(mock.wait_for_requests(1, 5000));
  server.process().kill(SIGTERM);
  std::this_thread::sleep_for(200ms);
  auto start = std::chrono::steady_clock::now();
  server.process().kill(SIGINT);
  EXPECT_EQ(server.process().wait_exit(2000), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_NE(server.process().stderr_text().find("again: exiting now, 1 requests cut"), std::string::npos);
  caller.join();
}

// With --reuse-port a replacement can bind the port while the old process
// drains with its listener still open.
TEST(HttpDrain, AReplacementBindsThePortDuringTheDrain) {
  MockPlatform mock;
  HttpServer old(mock, {"--drain-delay", "10", "--reuse-port"});
  old.process().kill(SIGTERM);
  std::this_thread::sleep_for(100ms);
  HttpServer replacement(mock, {"--http", "127.0.0.1:" + std::to_string(old.port()), "--reuse-port"});
  EXPECT_EQ(replacement.port(), old.port());
  old.process().kill(SIGTERM);
  EXPECT_EQ(old.process().wait_exit(2000), 1);
  EXPECT_EQ(replacement.request("GET", "/readyz").status, 200);
}

// Without it the port is this process's alone: a second process (with
// other guard rails, say) fails to start rather than silently taking part
// of the traffic.
TEST(HttpDrain, WithoutReusePortASecondProcessCannotBindThePort) {
  MockPlatform mock;
  for (bool first_shares : {false, true}) {
    SCOPED_TRACE(first_shares ? "only the first asks to share" : "neither asks");
    std::vector<std::string> args;
    if (first_shares) args.push_back("--reuse-port");
    HttpServer first(mock, args);
    auto options = qeltest::ServerProcess::for_mock(mock, "");
    options.args.insert(options.args.end(), {"--http", "127.0.0.1:" + std::to_string(first.port()), "--repos", "x/*"});
    qeltest::ServerProcess second(options);
    EXPECT_EQ(second.wait_exit(5000), 1);
    EXPECT_NE(second.stderr_text().find("cannot listen"), std::string::npos) << second.stderr_text();
    EXPECT_EQ(first.request("GET", "/readyz").status, 200);
  }
}

}  // namespace
