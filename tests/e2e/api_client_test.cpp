// What every platform request has in common: headers, retries of GETs,
// status mapping with trace ids, and the texts of the error kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"

namespace {

using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;
using Reply = MockPlatform::Reply;

// The fixed authentication-failure text a 401 turns into, whatever its body; tests compare it
// whole or with a trace line appended.
constexpr const char* kAuthText = "认证失败：QEL_TOKEN 缺失或无效。请设置：export QEL_TOKEN=\"your_token\"";

// Each test gets its own MockPlatform and starts its own server process against it, so routes and
// recorded requests never carry over between tests.
class ApiClient : public ::testing::Test {
 protected:
  MockPlatform mock;
};

TEST_F(ApiClient, SendsAcceptAndBearerHeadersOnly) {
  McpClient client(ServerProcess::for_mock(mock, "tok-123"));
  client.initialize();
  mock.on("GET", "/g/r", {{.body = "{}"}});
  client.call_tool("qel_get_repository", R"({"repo":"g/r"})");
  // at() throws when no request reached the mock, so a call that never got to the platform fails
  // here.
  auto req = mock.requests().at(0);
  EXPECT_EQ(req.header("accept"), "application/vnd.qel.api+json");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-123");
  EXPECT_EQ(req.header_count("authorization"), 1u);
  // The server sends neither a user agent nor a content type on this bodiless GET.
  EXPECT_FALSE(req.has_header("user-agent"));
  EXPECT_FALSE(req.has_header("content-type"));
}

// An empty token: the request goes out with no authorization header at all, and the 401 says how
// to set one.
TEST_F(ApiClient, WithoutTokenNoAuthorizationIsSentAnd401ExplainsWhatToDo) {
  McpClient client(ServerProcess::for_mock(mock, ""));
  client.initialize();
  mock.on("GET", "/g/r", {{.status = 401, .body = "ignored", .headers = {{"x-trace-id", "abc"}}}});
  auto result = client.call_tool("qel_get_repository", R"({"repo":"g/r"})");
  EXPECT_TRUE(result.is_error);
  // The body "ignored" never shows; the x-trace-id value follows the fixed text on its own line.
  EXPECT_EQ(result.text, std::string(kAuthText) + "\ntrace_id: abc");
  EXPECT_FALSE(mock.requests().at(0).has_header("authorization"));
}

TEST_F(ApiClient, GetIsRetriedOnServerErrorsWithFixedDelays) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  // Replies come in order: three failures, then success on the fourth request.
  mock.on("GET", "/g/r", {{.status = 503, .body = "busy"}, {.status = 503}, {.status = 502}, {.body = R"({"id":"1"})"}});
  auto result = client.call_tool("qel_get_repository", R"({"repo":"g/r"})");
  EXPECT_EQ(result.text, R"({"id":"1"})");
  EXPECT_EQ(mock.requests().size(), 4u);
  std::string log = client.process().stderr_text();
  // Captures the wait in milliseconds and the retry number from each warning the server writes to
  // standard error, timestamp included.
  std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN serve_inner: qel_api::client: 请求失败，(\d+)ms 后第 (\d) 次重试\.\.\.)");
  std::vector<std::string> seen;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    seen.push_back((*it)[1].str() + "/" + (*it)[2].str());
  }
  // Waits of 100, 500 and 1000 ms for retries 1 to 3; on failure the whole log is printed.
  EXPECT_EQ(seen, (std::vector<std::string>{"100/1", "500/2", "1000/3"})) << log;
}

TEST_F(ApiClient, StatusMappingAndRetryLimits) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  // Each case gives the replies, the tool and its arguments, the whole error text expected and how
  // many requests the platform must see.
  struct Case {
    std::vector<Reply> replies;
    const char* tool;
    const char* args;
    std::string text;
    std::size_t requests;
  } cases[] = {
      {{{.status = 503, .body = "down"}}, "qel_get_repository", R"({"repo":"g/r"})", "API 请求失败 (HTTP 503): down", 4},
      {{{.status = 429, .body = "slow down"}}, "qel_get_repository", R"({"repo":"g/r"})",
       "API 请求失败 (HTTP 429): slow down", 1},
      {{{.status = 404, .body = "no such repo", .headers = {{"x-trace-id", "t-1"}}}}, "qel_get_repository",
       R"({"repo":"g/r"})", "no such repo\ntrace_id: t-1", 1},
      {{{.status = 403, .body = "forbidden", .headers = {{"x-trace-id", "caf\xc3\xa9"}}}}, "qel_get_repository",
       R"({"repo":"g/r"})", "API 请求失败 (HTTP 403): forbidden", 1},
      {{{.status = 500, .body = "bad \xff byte"}}, "qel_create_repository", R"({"name":"r","group":"g"})",
       "API 请求失败 (HTTP 500): bad \xEF\xBF\xBD byte", 1},
      {{{.status = 302, .headers = {{"location", "/elsewhere"}}}, {.status = 200}}, "qel_get_repository",
       R"({"repo":"g/r"})", "JSON 解析错误：invalid type: null, expected struct Repos4User", 2},
  };
  // In order: a 503 on a GET is retried to four requests. A 429 and a 403 are not retried. A 404
  // shows its body bare with a trace line, while the 403's non-ASCII trace id adds none. A 500 on
  // a create goes out once. A relative 302 is followed to an empty 200 that fails to decode, two
  // requests in all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // One server process serves every case, so recorded requests are cleared first to keep each
    // count to its own case.
    mock.clear();
    mock.on_any(c.replies);
    auto result = client.call_tool(c.tool, c.args);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(mock.requests().size(), c.requests);
  }
}

TEST_F(ApiClient, RedirectToAnotherHostDropsTheToken) {
  McpClient client(ServerProcess::for_mock(mock, "tok-123"));
  client.initialize();
  // An absolute location with the mock's own port: the followed request must reach the mock again,
  // but without the token.
  std::string elsewhere = "https://127.0.0.1:" + std::to_string(mock.port()) + "/landing";
  mock.on("GET", "/g/r", {{.status = 302, .headers = {{"location", elsewhere}}}});
  mock.on("GET", "/landing", {{.body = R"({"name":"moved"})"}});
  EXPECT_EQ(client.call_tool("qel_get_repository", R"({"repo":"g/r"})").text, R"({"name":"moved"})");
  auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");
  // Only the request to the address the token was set up for carries it.
  EXPECT_FALSE(requests[1].has_header("authorization"));
}

// A write never follows a redirect: a 307 or 308 would send its body again
// to wherever the answer points. The 3xx is the answer, like any status.
TEST_F(ApiClient, WritesNeverFollowRedirects) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  // Each status points at a plain-http URL on the mock; had the write followed it, a second
  // request would be recorded.
  std::string plain = "http://127.0.0.1:" + std::to_string(mock.port()) + "/g/r";
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    mock.clear();
    mock.on("POST", "/g/-/repos", {{.status = status, .body = "moved", .headers = {{"location", plain}}}});
    auto result = client.call_tool("qel_create_repository", R"({"name":"r","group":"g"})");
    EXPECT_TRUE(result.is_error);
    // The 3xx surfaces like any failing status: its code and body in the common error text.
    EXPECT_EQ(result.text, "API 请求失败 (HTTP " + std::to_string(status) + "): moved");
    EXPECT_EQ(mock.requests().size(), 1u);
  }
}

// A read follows redirects, but never from https down to plain http.
TEST_F(ApiClient, RedirectsNeverLeaveHttps) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  // A GET follows a 302, but not to this plain-http location, so the call fails after its one
  // request.
  std::string plain = "http://127.0.0.1:" + std::to_string(mock.port()) + "/landing";
  mock.on("GET", "/g/r", {{.status = 302, .headers = {{"location", plain}}}});
  auto result = client.call_tool("qel_get_repository", R"({"repo":"g/r"})");
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(mock.requests().size(), 1u) << "nothing went to the plain-http address";
}

TEST_F(ApiClient, AnswerWhoseBodyBreaksOffKeepsItsStatus) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  // Each case names the tool, the status of an answer whose body is cut short, the expected start
  // of the text (empty meaning the whole text is empty) and the request count.
  struct Case {
    const char* tool;
    const char* args;
    int status;
    const char* text_prefix;
    std::size_t requests;
  } cases[] = {
      // A 2xx answer without its whole body cannot be decoded, and is not retried.
      {"qel_get_repository", R"({"repo":"g/r"})", 200, "网络错误：", 1},
      {"qel_get_repository", R"({"repo":"g/r"})", 404, "", 1},
      {"qel_get_repository", R"({"repo":"g/r"})", 403, "API 请求失败 (HTTP 403): ", 1},
      {"qel_get_repository", R"({"repo":"g/r"})", 401, "认证失败：QEL_TOKEN 缺失或无效", 1},
      {"qel_create_repository", R"({"name":"r","group":"g"})", 404, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.status));
    mock.clear();
    // truncate sends fewer body bytes than announced, so the body breaks off mid-answer.
    mock.on_any({{.status = c.status, .body = "partial", .truncate = true}});
    auto result = client.call_tool(c.tool, c.args);
    EXPECT_TRUE(result.is_error);
    // An empty prefix demands an empty text; otherwise only the start is compared.
    if (*c.text_prefix) {
      EXPECT_TRUE(result.text.starts_with(c.text_prefix)) << result.text;
    } else {
      EXPECT_EQ(result.text, "");  // the broken body reads as the empty text
    }
    // For a 403 none of the partial body reaches the text: only the prefix remains.
    if (c.status == 403) {
      EXPECT_EQ(result.text, c.text_prefix);
    }
    // Every case expects one request: a broken body is not retried, not even on a GET.
    EXPECT_EQ(mock.requests().size(), c.requests);
  }
}

TEST_F(ApiClient, TransportFailuresAreNetworkErrors) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  // drop closes the connection without an answer. As a GET it is retried, so at least four
  // requests arrive.
  mock.on("GET", "/g/r", {{.drop = true}});
  auto result = client.call_tool("qel_get_repository", R"({"repo":"g/r"})");
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.text.starts_with("网络错误：")) << result.text;
  EXPECT_GE(mock.requests().size(), 4u);
}

// The platform reads a whole write request and then closes the connection
// without answering. Had the request gone out on a reused connection,
// libcurl would send it again on a new one; the write must reach the
// platform once and end as a network error, reported once.
TEST_F(ApiClient, WritesAreSentOnceWhenTheConnectionDiesWithoutAnAnswer) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  mock.on("GET", "/g/warm", {{.body = "{}"}});
  struct Case {
    const char* tool;
    const char* args;
    const char* method;
    const char* path;
  } cases[] = {
      {"qel_create_issue_comment", R"({"repo":"g/r","number":1,"body":"hi"})", "POST", "/g/r/-/issues/1/comments"},
      {"qel_update_issue", R"({"repo":"g/r","number":1,"title":"t"})", "PATCH", "/g/r/-/issues/1"},
      {"qel_set_issue_labels", R"({"repo":"g/r","number":1,"labels":["a"]})", "PUT", "/g/r/-/issues/1/labels"},
      {"qel_remove_issue_label", R"({"repo":"g/r","number":1,"label_name":"bug"})", "DELETE",
       "/g/r/-/issues/1/labels/bug"},
      {"qel_merge_pull", R"({"repo":"g/r","number":1,"commit_title":"m"})", "PUT", "/g/r/-/pulls/1/merge"},
      {"qel_start_build", R"({"repo":"g/r","branch":"main","event":"api_trigger"})", "POST", "/g/r/-/build/start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // A successful call leaves a connection in the pool for the next one.
    ASSERT_EQ(client.call_tool("qel_get_repository", R"({"repo":"g/warm"})").text, "{}");
    // The write's path now drops its connection; the count below looks only at requests to that
    // path.
    mock.on(c.method, c.path, {{.drop = true}});
    mock.clear();
    auto result = client.call_tool(c.tool, c.args);
    EXPECT_TRUE(result.is_error);
    EXPECT_TRUE(result.text.starts_with("网络错误：")) << result.text;
    auto requests = mock.requests();
    // Exactly one attempt reached the platform, although a pooled connection was waiting.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path() == c.path; }), 1);
  }
  // Across all cases, no retry warning was logged.
  EXPECT_EQ(client.process().stderr_text().find("WARN"), std::string::npos);  // writes are never retried
}

// A GET whose connection dies keeps its own schedule: at most four attempts,
// with a warning and the fixed wait before each retry, whether the dead
// connection was new or reused.
TEST_F(ApiClient, GetKeepsItsRetryScheduleWhenConnectionsDie) {
  struct Case {
    std::vector<Reply> replies;
    std::size_t attempts;
    std::vector<std::string> warnings;
    bool fails;
  } cases[] = {
      {{{.drop = true}, {.drop = true}, {.drop = true}, {.drop = true}}, 4, {"100/1", "500/2", "1000/3"}, true},
      {{{.drop = true}, {.body = R"({"id":"1"})"}}, 2, {"100/1"}, false},
  };
  // A fresh server process for each case, so its log holds only this case's warnings.
  for (const auto& c : cases) {
    McpClient client(ServerProcess::for_mock(mock));
    client.initialize();
    mock.on("GET", "/g/warm", {{.body = "{}"}});
    // Leaves a pooled connection, so the first attempt on the flaky path may run on a reused one.
    ASSERT_EQ(client.call_tool("qel_get_repository", R"({"repo":"g/warm"})").text, "{}");
    mock.on("GET", "/g/flaky", c.replies);
    mock.clear();
    auto result = client.call_tool("qel_get_repository", R"({"repo":"g/flaky"})");
    EXPECT_EQ(result.is_error, c.fails) << result.text;
    // Four drops exhaust the schedule; one drop then success means a single retry.
    EXPECT_EQ(mock.requests().size(), c.attempts);
    std::string log = client.process().stderr_text();
    std::regex line(R"(WARN serve_inner: qel_api::client: 请求失败，(\d+)ms 后第 (\d) 次重试\.\.\.)");
    std::vector<std::string> seen;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
      seen.push_back((*it)[1].str() + "/" + (*it)[2].str());
    }
    EXPECT_EQ(seen, c.warnings);
  }
}

// Answers whose body nobody reads (every 401, and a 2xx for a tool that
// answers with a fixed text) return as soon as their headers are in, even
// when the platform then stalls the body.
TEST_F(ApiClient, AnswersWhoseBodyIsNotReadReturnWithTheirHeaders) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  struct Case {
    const char* tool;
    const char* args;
    const char* method;
    const char* path;
    int status;
    std::string text;
  } cases[] = {
      {"qel_get_repository", R"({"repo":"g/r"})", "GET", "/g/r", 401, kAuthText},
      {"qel_create_issue", R"({"repo":"g/r","title":"t"})", "POST", "/g/r/-/issues", 401, kAuthText},
      {"qel_clear_issue_labels", R"({"repo":"g/r","number":1})", "DELETE", "/g/r/-/issues/1/labels", 200,
       "All labels cleared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    // The headers go out at once, but the body stalls for 20 s.
    mock.on(c.method, c.path, {{.status = c.status, .body = "{}", .stall_body_ms = 20000}});
    auto start = std::chrono::steady_clock::now();
    auto result = client.call_tool(c.tool, c.args);
    // Three seconds is far below the 20 s stall, so passing shows the call did not wait for the
    // body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(result.text, c.text);
    // The 401 cases are errors with the fixed text; the 200 case answers with the tool's fixed
    // text.
    EXPECT_EQ(result.is_error, c.status == 401);
  }
  // The stalled connections were dropped, not reused.
  mock.on("GET", "/g/after", {{.body = R"({"id":"2"})"}});
  // Had a stalled connection been taken from the pool again, this call would wait behind its
  // unread body.
  EXPECT_EQ(client.call_tool("qel_get_repository", R"({"repo":"g/after"})").text, R"({"id":"2"})");
}

TEST(ApiClientTls, UntrustedCertificateIsANetworkErrorAndTheTokenNeverShows) {
  MockPlatform mock;
  auto options = ServerProcess::for_mock(mock, "secret-token-value");
  // With no certificate file in the server's environment, the TLS handshake with the mock fails
  // before any request is recorded.
  options.env.erase("SSL_CERT_FILE");
  McpClient client(options);
  client.initialize();
  auto result = client.call_tool("qel_create_repository", R"({"name":"r","group":"g"})");
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.text.starts_with("网络错误：")) << result.text;
  EXPECT_TRUE(mock.requests().empty());
  // The process is ended first so that all of its standard error is collected before it is
  // searched.
  client.process().close_stdin();
  client.process().wait_exit();
  // Neither the log nor the error text may contain the token.
  EXPECT_EQ(client.process().stderr_text().find("secret-token-value"), std::string::npos);
  EXPECT_EQ(result.text.find("secret-token-value"), std::string::npos);
}

}  // namespace
