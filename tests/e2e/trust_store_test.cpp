// The certificates platform connections are verified against: parsed once
// per process whatever the number of connections, read again on SIGHUP
// without disturbing calls in flight (nor reusing connections verified under
// the old store), and still enforced.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_server.hpp"
#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"

namespace {

using qeltest::HttpServer;
using qeltest::McpClient;
using qeltest::modern_body;
using qeltest::modern_headers;
using qeltest::MockPlatform;
using qeltest::ServerProcess;
using qeltest::TempDir;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Waits until stderr holds `n` trust store loads; returns how many it holds.
std::size_t wait_for_loads(qeltest::ServerProcess& server, std::size_t n) {
  for (int i = 0; i < 100; ++i) {
    std::size_t loads = count(server.stderr_text(), "trust store loaded");
    if (loads >= n) return loads;
    usleep(50'000);
  }
  return count(server.stderr_text(), "trust store loaded");
}

// Writes go out on a new connection each, so a burst of them is a burst of
// TLS handshakes, all in flight at once behind the mock's delay.
std::vector<qeltest::ToolResult> create_issues(McpClient& client, int n) {
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) ids.push_back(client.send_tool_call("qel_create_issue", R"({"repo":"g/r","title":"t"})"));
  std::vector<qeltest::ToolResult> results;
  for (int id : ids) results.push_back(McpClient::parse_tool_result(client.wait_response(id)));
  return results;
}

TEST(TrustStore, ParsedOnceForABurstOfNewConnections) {
  MockPlatform mock;
  mock.on("POST", "/g/r/-/issues", {{.status = 201, .body = R"({"number":"1"})", .delay_ms = 300}});
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  for (const auto& result : create_issues(client, 12)) EXPECT_FALSE(result.is_error) << result.text;
  EXPECT_EQ(mock.requests().size(), 12u);
  EXPECT_EQ(count(client.process().stderr_text(), "trust store loaded"), 1u) << client.process().stderr_text();
}

TEST(TrustStore, SighupReloadsWhileCallsAreInFlight) {
  MockPlatform mock;
  TempDir dir("trust");
  std::string bundle = dir.write_file("ca.pem", read_file(mock.ca_file()));
  auto options = ServerProcess::for_mock(mock);
  options.env["SSL_CERT_FILE"] = bundle;
  mock.on("POST", "/g/r/-/issues", {{.status = 201, .body = R"({"number":"1"})", .delay_ms = 800}});
  McpClient client(options);
  client.initialize();

  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(client.send_tool_call("qel_create_issue", R"({"repo":"g/r","title":"t"})"));
  ASSERT_TRUE(mock.wait_for_requests(4, 5000));
  client.process().kill(SIGHUP);
  for (int id : ids) EXPECT_FALSE(McpClient::parse_tool_result(client.wait_response(id)).is_error);
  EXPECT_EQ(wait_for_loads(client.process(), 2), 2u);

  // An unreadable bundle leaves the store as it was.
  dir.write_file("ca.pem", "not a certificate");
  client.process().kill(SIGHUP);
  client.process().stderr_text_once("could not read the trust store again");
  mock.on("POST", "/g/r/-/issues", {{.status = 201, .body = R"({"number":"1"})"}});
  EXPECT_FALSE(client.call_tool("qel_create_issue", R"({"repo":"g/r","title":"t"})").is_error);

  // A rotated bundle that no longer holds the platform's CA takes effect for
  // the next new connection: the platform is refused before any request.
  dir.write_file("ca.pem", read_file(kSystemBundle));
  client.process().kill(SIGHUP);
  EXPECT_EQ(wait_for_loads(client.process(), 3), 3u);
  mock.clear();
  auto refused = client.call_tool("qel_create_issue", R"({"repo":"g/r","title":"t"})");
  EXPECT_TRUE(refused.is_error);
  EXPECT_TRUE(refused.text.starts_with("网络错误：")) << refused.text;
  EXPECT_TRUE(mock.requests().empty());
  EXPECT_EQ(client.process().stderr_text().find("test-token"), std::string::npos);
}

TEST(TrustStore, APlatformOutsideTheStoreIsRefused) {
  MockPlatform mock;
  auto options = ServerProcess::for_mock(mock);
  options.env["SSL_CERT_FILE"] = kSystemBundle;
  McpClient client(options);
  client.initialize();
  mock.on("GET", "/g/r", {{.body = "{}"}});
  auto result = client.call_tool("qel_get_repository", R"({"repo":"g/r"})");
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.text.starts_with("网络错误：")) << result.text;
  EXPECT_TRUE(mock.requests().empty());
}

// Over HTTP, reads share pooled connections: after a reload none verified
// under the old store is used again, while a call in flight on one ends
// normally.
TEST(TrustStore, SighupOverHttpRetiresPooledConnections) {
  MockPlatform mock;
  TempDir dir("trust");
  std::string bundle = dir.write_file("ca.pem", read_file(mock.ca_file()));
  auto options = ServerProcess::for_mock(mock);
  options.env["SSL_CERT_FILE"] = bundle;
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  mock.on("GET", "/g/slow", {{.body = R"({"name":"slow"})", .delay_ms = 800}});
  HttpServer server(options);
  auto get = [&server](const std::string& repo) {
    auto reply = server.post(modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":")" + repo + R"("})"),
                             modern_headers("tools/call", "qel_get_repository"));
    return reply.body;
  };
  EXPECT_NE(get("g/r").find(R"(\"name\":\"r\")"), std::string::npos);  // leaves a pooled connection
  std::string slow;
  std::thread in_flight([&] { slow = get("g/slow"); });
  ASSERT_TRUE(mock.wait_for_requests(2, 5000));
  dir.write_file("ca.pem", read_file(kSystemBundle));
  server.process().kill(SIGHUP);
  EXPECT_EQ(wait_for_loads(server.process(), 2), 2u);
  mock.clear();
  std::string refused = get("g/r");
  EXPECT_NE(refused.find("网络错误："), std::string::npos) << refused;
  EXPECT_TRUE(mock.requests().empty());
  in_flight.join();
  EXPECT_NE(slow.find(R"(\"name\":\"slow\")"), std::string::npos) << slow;
}

}  // namespace
