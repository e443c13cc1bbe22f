// The repository scope: every tool that names a repository or group, in and
// out of scope (out: a tool error and no platform request at all); lists
// filtered to the scope; the HTTP header that narrows it and cannot widen it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "http_server.hpp"
#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"

namespace {

using qeltest::HttpServer;
using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;
using Json = nlohmann::json;

// Checks the repository scope end to end by starting the server process against a mock platform
// with a set of repository patterns. Every tool that takes a repository or group is called with
// targets inside and outside the scope. An outside target must give a one-line tool error, and the
// mock must record no request. Lists are compared between a scoped and an unscoped server on the
// same mock. Over HTTP, the X-QEL-Repos header may only narrow the server's own patterns, and a
// malformed, repeated or oversized header gives a 400 before any platform call. Each check clears
// the mock first, so its request log holds one call's traffic.
const char* kScope = "acme/web, acme/tools/**";

// Starts from for_mock and appends args. Passing a list replaces the default {"--repos", kScope}
// entirely, so a caller that wants other flags as well must repeat "--repos". Passing {} leaves
// the server with no scope flag at all, which the QEL_REPOS check relies on.
ServerProcess::Options scoped(const MockPlatform& mock, std::vector<std::string> args = {"--repos", kScope}) {
  auto options = ServerProcess::for_mock(mock);
  options.args.insert(options.args.end(), args.begin(), args.end());
  return options;
}

// Arguments with $R standing for a repository and $G for a group.
std::string fill(std::string args, const std::string& repo, const std::string& group) {
  // Replaces every "$R", then every "$G"; the width 2 in replace is a marker's length. Example:
  // {"path":"$G/new"} with group "acme/tools" becomes {"path":"acme/tools/new"}. Each search
  // restarts from the front, so a value must not itself contain the marker being replaced.
  for (auto [mark, value] : {std::pair<std::string, std::string>{"$R", repo}, {"$G", group}}) {
    for (auto at = args.find(mark); at != std::string::npos; at = args.find(mark)) args.replace(at, 2, value);
  }
  return args;
}

// One tool call as an argument template for fill. Both pointers refer to string literals, so the
// table owns nothing.
struct ScopedCall {
  const char* tool;
  const char* args;
};

// Every tool with an argument that names a repository or group.
const ScopedCall kCalls[] = {
    {"qel_list_issues", R"({"repo":"$R"})"},
    {"qel_get_issue", R"({"repo":"$R","number":1})"},
    {"qel_create_issue", R"({"repo":"$R","title":"t"})"},
    {"qel_update_issue", R"({"repo":"$R","number":1,"title":"t"})"},
    {"qel_list_issue_comments", R"({"repo":"$R","number":1})"},
    {"qel_create_issue_comment", R"({"repo":"$R","number":1,"body":"b"})"},
    {"qel_update_issue_comment", R"({"repo":"$R","number":1,"comment_id":2,"body":"b"})"},
    {"qel_list_issue_labels", R"({"repo":"$R","number":1})"},
    {"qel_add_issue_labels", R"({"repo":"$R","number":1,"labels":["x"]})"},
    {"qel_set_issue_labels", R"({"repo":"$R","number":1,"labels":["x"]})"},
    {"qel_clear_issue_labels", R"({"repo":"$R","number":1})"},
    {"qel_remove_issue_label", R"({"repo":"$R","number":1,"label_name":"x"})"},
    {"qel_list_pulls", R"({"repo":"$R"})"},
    {"qel_get_pull", R"({"repo":"$R","number":1})"},
    {"qel_create_pull", R"({"repo":"$R","title":"t","head":"h","base":"main"})"},
    {"qel_create_pull", R"({"repo":"acme/web","title":"t","head":"h","base":"main","head_repo":"$R"})"},
    {"qel_update_pull", R"({"repo":"$R","number":1,"title":"t"})"},
    {"qel_merge_pull", R"({"repo":"$R","number":1,"commit_title":"c"})"},
    {"qel_list_pull_comments", R"({"repo":"$R","number":1})"},
    {"qel_create_pull_comment", R"({"repo":"$R","number":1,"body":"b"})"},
    {"qel_get_build_logs", R"({"repo":"$R"})"},
    {"qel_get_build_stage", R"({"repo":"$R","sn":"s","pipeline_id":"p","stage_id":"st"})"},
    {"qel_get_build_status", R"({"repo":"$R","sn":"s"})"},
    {"qel_start_build", R"({"repo":"$R","branch":"main","event":"api"})"},
    {"qel_stop_build", R"({"repo":"$R","sn":"s"})"},
    {"qel_build_logs_delete", R"({"repo":"$R","sn":"s"})"},
    {"qel_build_runner_download_log", R"({"repo":"$R","pipeline_id":"p"})"},
    {"qel_search_build_log", R"({"repo":"$R","pipeline_id":"p","pattern":"x"})"},
    {"qel_read_build_log", R"({"repo":"$R","pipeline_id":"p"})"},
    {"qel_read_build_log", R"({"repo":"$R","pipeline_id":"7-001","failed_stage":true})"},
    {"qel_get_repository", R"({"repo":"$R"})"},
    {"qel_get_current_repository", R"({"remote_url":"git@example.com:$R.git"})"},
    {"qel_list_group_repositories", R"({"group":"$G"})"},
    {"qel_create_repository", R"({"name":"new","group":"$G"})"},
    {"qel_list_sub_groups", R"({"group":"$G"})"},
    {"qel_get_group", R"({"group":"$G"})"},
    {"qel_create_group", R"({"path":"$G/new"})"},
    {"qel_list_workspaces", R"({"slug":"$R"})"},
    {"qel_start_workspace", R"({"repo":"$R"})"},
    {"qel_get_knowledge_base_info", R"({"repo":"$R"})"},
    {"qel_query_knowledge_base", R"({"repo":"$R","query":"q"})"},
};

TEST(RepoScope, EveryToolNamingARepositoryOrGroupIsCheckedBeforeAnythingIsSent) {
  MockPlatform mock;
  // Every path answers "{}", so any call that gets past the scope check succeeds and is recorded;
  // an in-scope call with an empty request log therefore means the check blocked it.
  mock.on_any({{.body = "{}"}});
  // "--toolsets all" exposes the opt-in tools, so the coverage check below also sees them in
  // tools/list.
  McpClient client(scoped(mock, {"--repos", kScope, "--toolsets", "all"}));
  client.initialize();

  // The table covers every tool whose input names a repository or group,
  // the opt-in families included.
  std::set<std::string> covered;
  // Tools listed twice in the table, such as qel_create_pull and qel_read_build_log, collapse to
  // one entry here.
  for (const auto& c : kCalls) covered.insert(c.tool);
  const Json listing = client.request("tools/list", "{}");  // kept: the loop walks into it
  for (const auto& t : listing["result"]["tools"]) {
    const Json& properties = t["inputSchema"]["properties"];
    bool names_one = false;
    // A tool counts as naming a repository or group if its schema has any of these six properties.
    // A new tool with one of them that is not in kCalls fails here.
    for (const char* key : {"repo", "group", "slug", "path", "remote_url", "head_repo"})
      names_one |= properties.contains(key);
    if (names_one) {
      EXPECT_TRUE(covered.count(t["name"])) << t["name"] << " is missing from the table";
    }
  }

  struct Target {
    std::string repo, group;
    bool inside;
  } targets[] = {
      {"acme/web", "acme/tools", true},
      {"ACME/Web", "acme/tools/deep/er", true},  // case does not matter; ** reaches any depth
      {"other/x", "other", false},
      {"acme/webx", "acme/web/sub", false},  // a group below a plain slug holds nothing in scope
      {"acme/tools/../../other/x", "acme/tools/..", false},
      {"acme/web%2f..", "acme/tools%2fx", false},
  };
  for (const auto& target : targets) {
    for (const auto& c : kCalls) {
      std::string args = fill(c.args, target.repo, target.group);
      SCOPED_TRACE(std::string(c.tool) + " " + args);
      // Clearing before each call makes requests() show only this call's traffic.
      mock.clear();
      auto result = client.call_tool(c.tool, args);
      // A refusal must come back as a tool result with is_error, not as a protocol error, so a
      // protocol error fails the test at once.
      ASSERT_FALSE(result.error) << result.error->message;
      // The refusal quotes the patterns exactly as given on the command line, spaces after commas
      // included.
      bool refused = result.text.find("outside the repository scope of this server (acme/web, acme/tools/**)") !=
                     std::string::npos;
      if (target.inside) {
        EXPECT_FALSE(refused) << result.text;
        EXPECT_FALSE(mock.requests().empty()) << result.text;
      } else {
        EXPECT_TRUE(result.is_error);
        EXPECT_TRUE(refused) << result.text;
        // No newline: the refusal is a single line of text.
        EXPECT_EQ(result.text.find('\n'), std::string::npos);
        EXPECT_TRUE(mock.requests().empty());
      }
    }
  }

  // Writes that name no repository, or the caller's own space, cannot be checked: refused.
  for (auto [tool, args] : std::vector<std::pair<std::string, std::string>>{
           {"qel_delete_workspace", R"({"pipeline_id":"p"})"}, {"qel_create_repository", R"({"name":"n"})"}}) {
    // qel_delete_workspace with only a pipeline_id, and qel_create_repository without a group,
    // give nothing to match against the patterns. A scoped server refuses them, and nothing is
    // sent.
    SCOPED_TRACE(tool);
    mock.clear();
    auto result = client.call_tool(tool, args);
    EXPECT_TRUE(result.is_error);
    EXPECT_NE(result.text.find("repository scope of this server (acme/web, acme/tools/**)"), std::string::npos)
        << result.text;
    EXPECT_TRUE(mock.requests().empty());
  }
}

TEST(RepoScope, ListsShowOnlyWhatLiesInsideTheScope) {
  MockPlatform mock;
  // Entries cover an exact in-scope slug, an outside path, an entry without a path, a deep path
  // under acme/tools, and "acme/web2". The last shares a prefix with "acme/web" but is not
  // matched. The filtered answer drops the entry without a path, which the unfiltered one keeps.
  mock.on("GET", "/user/repos",
          {{.body = R"([{"path":"acme/web","name":"web"},{"path":"other/x","name":"x"},{"name":"no path"},)"
                    R"({"path":"acme/tools/a/b","name":"b"},{"path":"acme/web2","name":"web2"}])"}});
  mock.on("GET", "/acme/-/repos", {{.body = R"([{"path":"acme/secret"},{"path":"acme/web"}])"}});
  // Filtering keeps "acme", because in-scope repositories lie below it, and "acme/tools/x". It
  // drops "other".
  mock.on("GET", "/user/groups",
          {{.body = R"([{"path":"acme","access_role":"Owner"},{"path":"other"},{"path":"acme/tools/x"}])"}});
  mock.on("GET", "/acme/-/sub-groups", {{.body = R"([{"path":"acme/tools"},{"path":"acme/private"}])"}});
  mock.on("GET", "/workspace/list",
          {{.body = R"({"list":[{"slug":"other/x","sn":"1"},{"slug":"acme/web","sn":"2"}],"total":2})"}});
  struct Case {
    const char* tool;
    const char* args;
    // The expected texts have their keys in sorted order (name before path, access_role before
    // path), as the server writes them. For workspaces, "total" stays 2 after filtering removes
    // one item.
    std::string filtered, unfiltered;
  } cases[] = {
      {"qel_list_repositories", "{}", R"([{"name":"web","path":"acme/web"},{"name":"b","path":"acme/tools/a/b"}])",
       R"([{"name":"web","path":"acme/web"},{"name":"x","path":"other/x"},{"name":"no path"},{"name":"b","path":"acme/tools/a/b"},{"name":"web2","path":"acme/web2"}])"},
      {"qel_list_group_repositories", R"({"group":"acme"})", R"([{"path":"acme/web"}])",
       R"([{"path":"acme/secret"},{"path":"acme/web"}])"},
      {"qel_list_groups", "{}", R"([{"access_role":"Owner","path":"acme"},{"path":"acme/tools/x"}])",
       R"([{"access_role":"Owner","path":"acme"},{"path":"other"},{"path":"acme/tools/x"}])"},
      {"qel_list_sub_groups", R"({"group":"acme"})", R"([{"path":"acme/tools"}])",
       R"([{"path":"acme/tools"},{"path":"acme/private"}])"},
      {"qel_list_workspaces", "{}", R"({"list":[{"slug":"acme/web","sn":"2"}],"total":2})",
       R"({"list":[{"slug":"other/x","sn":"1"},{"slug":"acme/web","sn":"2"}],"total":2})"},
  };
  // Two servers share one mock: the scoped one filters, and the unscoped one gives the baseline
  // for each case.
  McpClient scoped_client(scoped(mock));
  scoped_client.initialize();
  McpClient open_client(ServerProcess::for_mock(mock));
  open_client.initialize();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto filtered = scoped_client.call_tool(c.tool, c.args);
    EXPECT_FALSE(filtered.is_error) << filtered.text;
    EXPECT_EQ(filtered.text, c.filtered);
    EXPECT_EQ(open_client.call_tool(c.tool, c.args).text, c.unfiltered);
  }
}

TEST(RepoScope, InvalidPatternsAreUsageErrors) {
  MockPlatform mock;
  // The cases are: nothing, only separators, text after "**" in one segment, an empty segment, a
  // ".." segment, and a trailing encoded slash. Each must end the process with exit code 2 and a
  // "--repos: " message on stderr.
  for (const char* patterns : {"", " , ", "acme/**x", "acme//web", "acme/../x", "acme/web%2f"}) {
    SCOPED_TRACE(patterns);
    ServerProcess server(scoped(mock, {"--repos", patterns}));
    EXPECT_EQ(server.wait_exit(), 2);
    EXPECT_NE(server.stderr_text().find("--repos: "), std::string::npos) << server.stderr_text();
  }
  // The variable is read like the option.
  auto options = scoped(mock, {});
  // With no flag passed, QEL_REPOS alone sets the scope to "acme/web", so "acme/other" is refused
  // without a request.
  options.env["QEL_REPOS"] = "acme/web";
  McpClient client(options);
  client.initialize();
  EXPECT_TRUE(client.call_tool("qel_get_repository", R"({"repo":"acme/other"})").is_error);
  EXPECT_TRUE(mock.requests().empty());
}

TEST(RepoScope, AnHttpHeaderNarrowsTheScopeAndNeverWidensIt) {
  MockPlatform mock;
  mock.on_any({{.body = "{}"}});
  HttpServer server(scoped(mock, {"--http", "127.0.0.1:0", "--repos", "acme/**"}));
  // An empty header argument sends no X-QEL-Repos header. The mock is cleared inside the lambda,
  // so each reply is checked against its own requests.
  auto call = [&](const std::string& repo, const std::string& header) {
    auto headers = qeltest::modern_headers("tools/call", "qel_get_repository");
    if (!header.empty()) headers.emplace_back("X-QEL-Repos", header);
    mock.clear();
    return server.post(
        qeltest::modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":")" + repo + R"("})"),
        headers);
  };
  struct Case {
    std::string repo, header;
    bool sent;
  } cases[] = {
      {"acme/web", "", true},
      {"acme/web", "acme/web", true},
      {"acme/api", "acme/web", false},         // narrowed
      {"other/x", "other/*,acme/web", false},  // a header cannot widen
      {"other/x", "**", false},
      {"acme/api", "acme/*", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo + " with " + c.header);
    auto reply = call(c.repo, c.header);
    // A refusal is a tool result inside a 200 reply; only a malformed header changes the HTTP
    // status.
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto result = Json::parse(reply.body)["result"];
    EXPECT_EQ(result["isError"], !c.sent) << reply.body;
    EXPECT_EQ(mock.requests().size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      // The refusal names both pattern sets joined with " and ", starting with the server's own.
      EXPECT_NE(result["content"][0]["text"].get<std::string>().find("(acme/** and "), std::string::npos) << reply.body;
    }
  }
  // A malformed header is the caller's error.
  auto bad = call("acme/web", "acme//x");
  // A doubled slash makes the header invalid: HTTP 400 with JSON-RPC -32602, and the message names
  // the header.
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Json::parse(bad.body)["error"]["code"], -32602);
  EXPECT_NE(Json::parse(bad.body)["error"]["message"].get<std::string>().find("X-QEL-Repos"), std::string::npos);
  EXPECT_TRUE(mock.requests().empty());

  // The trace context of the HTTP request goes on to the platform; a
  // malformed one does not.
  const std::string trace = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
  // The second value differs only in its uppercase trace-id hex, which the server treats as
  // malformed. It is not forwarded, so the mock sees an empty header.
  for (const std::string& given : {trace, std::string("00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01")}) {
    auto headers = qeltest::modern_headers("tools/call", "qel_get_repository");
    headers.emplace_back("traceparent", given);
    mock.clear();
    server.post(qeltest::modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"acme/x"})"),
                headers);
    ASSERT_EQ(mock.requests().size(), 1u);
    EXPECT_EQ(mock.requests()[0].header("traceparent"), given == trace ? trace : "");
  }
}

}  // namespace

namespace {

// A caller's patterns are bounded (count, length, stars) and the header is
// given once: beyond that the request is refused with 400 before any call.
// Several lines would narrow each other here but widen each other wherever
// a hop joins them into one comma-separated line, so they are refused.
TEST(RepoScope, RepeatedOrOversizedHeadersAreRefused) {
  MockPlatform mock;
  mock.on_any({{.body = "{}"}});
  HttpServer server(scoped(mock, {"--http", "127.0.0.1:0", "--repos", "acme/**"}));
  std::string many;
  // 40 patterns, each followed by a comma, exceeds the limit of 32 named in the refusal.
  for (int i = 0; i < 40; ++i) many += "acme/r" + std::to_string(i) + ",";
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    const char* refusal;  // nullptr: the call runs
  } cases[] = {
      {"one header", {"acme/web"}, nullptr},
      {"stars within the limit", {"acme/*e*"}, nullptr},
      {"a wide and a narrow line", {"acme/**", "acme/web"}, "given 2 times"},
      {"a narrow and a wide line", {"acme/web", "acme/**"}, "given 2 times"},
      {"the same line twice", {"acme/web", "acme/web"}, "given 2 times"},
      {"too many stars", {"acme/tools/*a*a*a*a*a*a*a*a*a*b/*"}, "more than 8 stars"},
      {"too many patterns", {many}, "more than 32 repository patterns"},
      {"too long a pattern", {"acme/" + std::string(300, 'w')}, "longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto headers = qeltest::modern_headers("tools/call", "qel_get_repository");
    // Each value becomes its own X-QEL-Repos header line, so two values are two headers, and the
    // server counts them as given 2 times.
    for (const auto& value : c.headers) headers.emplace_back("X-QEL-Repos", value);
    mock.clear();
    auto reply = server.post(
        qeltest::modern_body(1, "tools/call", R"("name":"qel_get_repository","arguments":{"repo":"acme/web"})"),
        headers);
    // A case with no refusal must answer 200 and reach the mock exactly once.
    if (!c.refusal) {
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(mock.requests().size(), 1u);
      continue;
    }
    ASSERT_EQ(reply.status, 400) << reply.body;
    std::string message = Json::parse(reply.body)["error"]["message"];
    EXPECT_NE(message.find("X-QEL-Repos"), std::string::npos) << message;
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    EXPECT_TRUE(mock.requests().empty());
  }
}

}  // namespace
