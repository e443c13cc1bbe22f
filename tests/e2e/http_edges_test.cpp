// The HTTP edges of the server, as raw bytes over a socket: HEAD answers,
// repeated and conflicting header fields, broken framing, blank lines before
// a request, the Host and Origin rules on every path, refusals a client can
// actually read, and the budget of bodies held in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

const std::string kList = modern_body(1, "tools/list");

std::string post_mcp(const std::string& body, const std::string& extra = "") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer t\r\n"
         "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/list\r\n" +
         extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The status codes of the answers in `raw`, in order, reading each body by
// its Content-Length (`no_body` marks the answers to HEAD requests).
std::vector<int> statuses(const std::string& raw, std::vector<bool> no_body = {}) {
  std::vector<int> out;
  std::size_t at = 0;
  while (at < raw.size()) {
    if (raw.compare(at, 5, "HTTP/") != 0) {
      out.push_back(-1);  // bytes out of step
      break;
    }
    auto end = raw.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    out.push_back(std::stoi(raw.substr(at + 9, 3)));
    std::string head = raw.substr(at, end - at);
    std::size_t length = 0;
    auto cl = head.find("Content-Length: ");
    if (cl != std::string::npos) length = std::stoul(head.substr(cl + 16));
    bool skip = out.size() <= no_body.size() && no_body[out.size() - 1];
    at = end + 4 + (skip ? 0 : length);
  }
  return out;
}

TEST(HttpEdges, RawRequestsGetTheirAnswers) {
  MockPlatform mock;
  HttpServer server(mock);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> expected;
    std::vector<bool> head;  // which answers are to HEAD requests
  } cases[] = {
      {"HEAD on the operator's endpoints, then a GET on the same connection",
       "HEAD /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nHEAD /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
       "HEAD /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       {200, 200, 200, 200},
       {true, true, true, false}},
      {"HEAD on a refused path", "HEAD /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {404}, {true}},
      {"two Host fields", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", {400}, {}},
      {"two Host fields, the foreign one first",
       "POST /mcp HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", {400}, {}},
      {"two Origin fields, an allowed one first", post_mcp(kList, "Origin: http://localhost\r\nOrigin: http://evil.example\r\n"),
       {403}, {}},
      {"Content-Length with Transfer-Encoding",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer t\r\n"
       "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       {400}, {}},
      {"a Content-Length that is no number",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\nContent-Length: 1x\r\n\r\n{}", {400}, {}},
      {"two different Content-Lengths",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       {400}, {}},
      {"a blank line before the request", "\r\nGET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       {200}, {}},
      {"a blank line after a POST body, then the next request",
       post_mcp(kList) + "\r\nGET /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", {200, 200}, {}},
      {"a foreign Host on /healthz", "GET /healthz HTTP/1.1\r\nHost: evil.example\r\n\r\n", {403}, {}},
      {"a foreign Host on /readyz", "GET /readyz HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n", {403}, {}},
      {"a foreign Host on /metrics", "GET /metrics HTTP/1.1\r\nHost: rebind.evil.example\r\n\r\n", {403}, {}},
      {"a foreign Origin on /metrics", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n",
       {403}, {}},
      {"a foreign Host on the metadata path",
       "GET /.well-known/oauth-protected-resource HTTP/1.1\r\nHost: evil.example\r\n\r\n", {403}, {}},
      {"GET on the endpoint without a token",
       "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n", {401}, {}},
      {"GET on the endpoint with a token", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\n\r\n",
       {405}, {}},
      {"POST to an operator endpoint", "POST /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", {405}, {}},
      {"an absolute-form target",
       "GET http://127.0.0.1:8080/healthz HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n", {200}, {}},
      {"an absolute-form call, then another request",
       "POST http://localhost/mcp" + post_mcp(kList).substr(9) + "GET /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       {200, 200}, {}},
      {"an absolute-form target naming a foreign host", "GET http://evil.example/healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       {403}, {}},
      {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n", {400}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(server.port());
    conn.send(c.bytes);
    bool closed = false;
    std::string raw = conn.read_all(c.expected.size() > 1 ? 3000 : 1500, &closed);
    EXPECT_EQ(statuses(raw, c.head), c.expected) << raw;
  }
  // Every refusal, framing errors included, has its line in the access log.
  std::string log = server.process().stderr_text_once("POST /mcp 400 ");
  EXPECT_NE(log.find("POST /mcp 400 "), std::string::npos) << log;
  EXPECT_NE(log.find("peer=127.0.0.1"), std::string::npos) << log;
}

// A transfer coding other than chunked alone leaves the end of the body
// unknown: the answer is 400 and the connection closes, so the bytes that
// follow are never run as a request of their own.
TEST(HttpEdges, TransferCodingsOtherThanChunkedCloseTheConnection) {
  MockPlatform mock;
  HttpServer server(mock);
  for (const char* coding : {"identity", "gzip", "xchunked", "chunked, identity", "gzip, chunked", "Chunked\r\nTransfer-Encoding: chunked"}) {
    SCOPED_TRACE(coding);
    RawConnection conn(server.port());
    conn.send(std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Authorization: Bearer t\r\nTransfer-Encoding: ") +
              coding + "\r\n\r\nGET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    bool closed = false;
    std::string raw = conn.read_all(3000, &closed);
    EXPECT_EQ(statuses(raw), std::vector<int>{400}) << raw;
    EXPECT_NE(raw.find("Connection: close"), std::string::npos) << raw;
    EXPECT_TRUE(closed);
  }
}

TEST(HttpEdges, HeadAnswersSayTheLengthAndSendNoBody) {
  MockPlatform mock;
  HttpServer server(mock);
  RawConnection conn(server.port());
  conn.send("HEAD /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string head = conn.read_until("\r\n\r\n", 3000);
  EXPECT_NE(head.find("Content-Length: 6\r\n"), std::string::npos) << head;
  // Nothing follows the header block.
  EXPECT_EQ(conn.read_all(300), "");
}

// A client that sends a body too large for the server must be able to read
// the refusal: the server stops sending, drains what is still coming, and
// only then closes.
TEST(HttpEdges, EarlyRefusalsReachTheClient) {
  MockPlatform mock;
  HttpServer server(mock);
  struct Case {
    const char* what;
    std::string head;
    std::string expected;
    int megabytes = 5;  // of body sent
  } cases[] = {
      {"an announced body over the limit",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer t\r\n"
       "Content-Length: 5242880\r\n\r\n",
       "HTTP/1.1 413 "},
      {"a chunked body over the limit",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer t\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 413 "},
      {"a body without a token",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 3145728\r\n\r\n",
       "HTTP/1.1 401 ", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int attempt = 0; attempt < 3; ++attempt) {
      RawConnection conn(server.port());
      conn.send(c.head);
      bool chunked = c.head.find("chunked") != std::string::npos;
      // The whole body goes out while the answer is read, as real clients do.
      std::thread sender([&] {
        std::string piece(1 << 20, '[');
        for (int i = 0; i < c.megabytes; ++i) {
          if (!conn.send(chunked ? "100000\r\n" + piece + "\r\n" : piece)) break;
        }
      });
      std::string answer = conn.read_until("\r\n\r\n", 5000);
      sender.join();
      EXPECT_TRUE(answer.starts_with(c.expected)) << "attempt " << attempt << ": " << answer.substr(0, 80);
    }
  }
}

TEST(HttpEdges, BodiesHeldInMemoryHaveABudget) {
  MockPlatform mock;
  HttpServer server(mock, {"--max-buffered-bytes", "65536"});
  // One body that holds the whole budget while it arrives...
  RawConnection holder(server.port());
  holder.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer t\r\n"
              "Content-Length: 65536\r\n\r\n{");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // ...and the next one is refused before it is read, with a hint when to retry.
  auto refused = server.post(kList, modern_headers("tools/list"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");
  holder.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.post(kList, modern_headers("tools/list")).status, 200);
}

// Budget is reserved as the bytes arrive, not as announced: connections
// that send a head and stall hold a small slice each and are cut off once
// they fall behind the minimum rate, so others are still served meanwhile.
TEST(HttpEdges, StalledBodiesDoNotLockOthersOut) {
  MockPlatform mock;
  HttpServer server(mock, {"--max-buffered-bytes", "8388608"});
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 64; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(server.port()));
    stalled.back()->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         "Authorization: Bearer t\r\nContent-Length: 4194304\r\n\r\n{");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(server.post(kList, modern_headers("tools/list")).status, 200);
  // A body that stalls is cut off once it falls behind (here: after its
  // first seconds), not at the end of the 30 s time-out.
  bool closed = false;
  stalled.front()->read_all(15000, &closed);
  EXPECT_TRUE(closed);
}

// One client (here told apart by a trusted proxy's X-Forwarded-For) may
// hold only its share of the budget; another is still served.
TEST(HttpEdges, OneClientHoldsOnlyItsShareOfTheBudget) {
  MockPlatform mock;
  HttpServer server(mock, {"--max-buffered-bytes", "33554432", "--trusted-proxies", "127.0.0.1"});
  auto head = [](const std::string& client) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer t\r\n"
           "X-Forwarded-For: " + client + "\r\nContent-Length: 4194304\r\n\r\n";
  };
  // Three bodies of one client, 3 MiB of each sent: they do not all fit its
  // share (a quarter of the budget, 8 MiB), though the budget has room.
  std::vector<std::unique_ptr<RawConnection>> greedy;
  for (int i = 0; i < 3; ++i) {
    greedy.push_back(std::make_unique<RawConnection>(server.port()));
    greedy.back()->send(head("198.51.100.1"));
    for (int mib = 0; mib < 3; ++mib) greedy.back()->send(std::string(1 << 20, ' '));
  }
  int refused = 0;
  for (auto& conn : greedy) refused += conn->read_until("\r\n\r\n", 1000).starts_with("HTTP/1.1 503 ");
  EXPECT_GE(refused, 1);
  // Another client is served while the first holds its share.
  auto other = server.post(kList, {{"Authorization", "Bearer t"}, {"MCP-Protocol-Version", "2026-07-28"},
                                   {"Mcp-Method", "tools/list"}, {"X-Forwarded-For", "198.51.100.2"}});
  EXPECT_EQ(other.status, 200);
}

// A request body full of tiny values would become thirty times its size
// once parsed: it is refused, counted before anything is built, and the
// server goes on; a large body of plain text is still taken.
TEST(HttpEdges, BodiesThatWouldParseIntoHugeTreesAreRefused) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  // A budget that holds all eight bodies, so that each reaches the count.
  HttpServer server(mock, {"--max-buffered-bytes", "268435456"});
  std::string arguments = "[";
  while (arguments.size() < (4 << 20) - 2048) arguments += "[],";
  arguments += "[]]";
  std::string hostile =
      modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r","x":)" + arguments + "}");
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&] {
      auto reply = server.post(hostile, modern_headers("tools/call", "qel_get_repository"));
      if (reply.status == 413 && nlohmann::json::parse(reply.body)["error"]["message"].get<std::string>().find(
                                     "JSON values") != std::string::npos) {
        ++refused;
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(refused.load(), 8);
  std::string text(std::size_t{3} << 20, 'a');
  auto large = server.post(modern_body(2, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r","x":")" + text + "\"}"),
                           modern_headers("tools/call", "qel_get_repository"));
  EXPECT_EQ(large.status, 200) << large.body.substr(0, 200);
  EXPECT_EQ(server.request("GET", "/healthz").status, 200);
}

// When memory runs out anyway (here: a data limit far below what a budget
// of 1 TiB lets in), the request that could not get it is answered (503,
// or 400 where the JSON parser reports it as a parse error) and the process
// goes on serving everyone else.
TEST(HttpEdges, AnAllocationThatFailsEndsOnlyItsRequest) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a data limit";
#endif
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  auto options = qeltest::ServerProcess::for_mock(mock);
  options.binary = "/usr/bin/prlimit";
  options.args.insert(options.args.begin(), {"--data=" + std::to_string(160 << 20), QELKIT_MCP_BINARY});
  options.args.insert(options.args.end(), {"--max-buffered-bytes", "1099511627776"});
  HttpServer server(options);
  std::string text((4 << 20) - 400, 'a');
  std::string body = modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r","x":")" + text + "\"}");
  std::vector<std::thread> senders;
  std::vector<int> statuses(24);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    senders.emplace_back([&, i] { statuses[i] = server.post(body, modern_headers("tools/call", "qel_get_repository")).status; });
  }
  for (auto& t : senders) t.join();
  for (int status : statuses) EXPECT_TRUE(status == 200 || status == 503 || status == 400) << status;
  EXPECT_EQ(server.process().wait_exit(0), std::nullopt) << server.process().stderr_text();
  EXPECT_EQ(server.request("GET", "/healthz").status, 200);
  EXPECT_EQ(server.post(kList, modern_headers("tools/list")).status, 200);
}

TEST(HttpEdges, HealthIsAnsweredAtTheConnectionLimit) {
  MockPlatform mock;
  HttpServer server(mock, {"--max-connections", "2"});
  RawConnection a(server.port()), b(server.port());
  a.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  b.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.request("GET", "/healthz").status, 200);
  EXPECT_EQ(server.request("GET", "/readyz").status, 200);
  auto busy = server.post(kList, modern_headers("tools/list"));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.header("retry-after"), "1");
  std::string log = server.process().stderr_text_once("POST /mcp 503 ");
  EXPECT_NE(log.find("POST /mcp 503 "), std::string::npos) << log;

  // The reserve is kept for probes: a connection that sends a byte and
  // waits loses its place to the next newcomer, so probes are still
  // answered while the reserve (16) is full of such connections.
  std::vector<std::unique_ptr<RawConnection>> squatters;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 16; ++i) {
      squatters.push_back(std::make_unique<RawConnection>(server.port()));
      squatters.back()->send("G");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.request("GET", "/healthz").status, 200);
    EXPECT_EQ(server.request("GET", "/readyz").status, 200);
  }
  // The oldest was turned away with a 503 it can read.
  std::string answer = squatters.front()->read_until("\r\n\r\n", 3000);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
}

// Bodies that are costly to parse are parsed on worker threads: the health
// endpoint stays answered while clients send them back to back.
TEST(HttpEdges, HealthStaysAnsweredUnderHostileBodies) {
  MockPlatform mock;
  HttpServer server(mock);
  std::string arguments = "[";
  while (arguments.size() < (4 << 20) - 2048) arguments += "[],";
  arguments += "[]]";
  std::string body = modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"g/r","x":)" + arguments + "}");
  std::atomic<bool> stop{false};
  std::vector<std::thread> hostile;
  for (int i = 0; i < 4; ++i) {
    hostile.emplace_back([&] {
      while (!stop) server.post(body, modern_headers("tools/call", "qel_get_repository"));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double worst = 0;
  for (int i = 0; i < 10; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.request("GET", "/healthz").status, 200);
    worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (auto& t : hostile) t.join();
  // Not a timing test (the machine may be loaded): the probe must not wait
  // for the parsing, which takes a second or more per body here.
  EXPECT_LT(worst, 2.0);
  std::cout << "worst /healthz under hostile bodies: " << worst * 1000 << " ms\n";
}

}  // namespace
