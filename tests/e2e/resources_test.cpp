// Resource templates, completion and prompts end to end: the binary over
// pipes and HTTP against the mock platform. A resource read is compared
// with the tool calls that show the same thing, on the same server, so any
// rendering (content safety, compact views, output limits) applies to both.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"

namespace qeltest {
namespace {

using Json = nlohmann::json;

// Runs resource templates, completion and prompts end to end over pipes and over HTTP, in both the
// legacy handshake era and the modern stateless era. Session wraps one client: it calls initialize
// only for Legacy, and for Modern it adds these _meta members (protocol version and client
// capabilities) to every request's params. Resource reads are compared text for text with the tool
// calls they stand for, in the same session, so content safety and answer views act on both.
// Completion tests check the order of values, total and hasMore, and that each completion costs
// exactly one platform request with the expected query.
constexpr const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

// Legacy performs an initialize handshake once. Modern sends kMeta with every request and never
// initializes.
enum class Era { Legacy, Modern };

// Appends the given flags to the mock-bound options.
ServerProcess::Options with(const MockPlatform& mock, std::vector<std::string> args) {
  auto options = ServerProcess::for_mock(mock);
  options.args.insert(options.args.end(), args.begin(), args.end());
  return options;
}

// One session in one era: a handshake, or stateless requests.
struct Session {
  McpClient client;
  Era era;
  // Each request takes the next id, and wait_response blocks for the reply with that id, so the
  // replies of consecutive calls cannot be confused.
  int next_id = 100;

  // Legacy must initialize before any other request; Modern needs no handshake.
  Session(ServerProcess::Options options, Era e) : client(std::move(options)), era(e) {
    if (era == Era::Legacy) client.initialize();
  }
  Json request(std::string_view method, std::string_view params) {
    int id = next_id++;
    std::string members(params);
    if (era == Era::Modern) members = members.empty() ? std::string(kMeta) : members + "," + kMeta;
    client.process().send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
                          R"(","params":{)" + members + "}}");
    return Json::parse(client.wait_response(id));
  }
  // Expects the tool to succeed and returns the first content text, which is the rendered JSON
  // that resource parts are compared against.
  std::string tool_text(std::string_view tool, const Json& args) {
    Json answer = request("tools/call", R"("name":")" + std::string(tool) + R"(","arguments":)" + args.dump());
    EXPECT_EQ(answer["result"]["isError"], false) << answer.dump();
    return answer["result"]["content"][0]["text"];
  }
  // Json(uri).dump() quotes and escapes the URI before it is spliced into params.
  Json read(std::string_view uri) { return request("resources/read", R"("uri":)" + Json(uri).dump()); }
  // ref and context are raw JSON object text. The context arguments are added only when given, for
  // completions that depend on an argument already chosen, such as repo.
  Json complete(std::string_view ref, std::string_view name, std::string_view value, std::string_view context = "") {
    std::string params = R"("ref":)" + std::string(ref) + R"(,"argument":{"name":)" + Json(name).dump() +
                         R"(,"value":)" + Json(value).dump() + "}";
    if (!context.empty()) params += R"(,"context":{"arguments":)" + std::string(context) + "}";
    return request("completion/complete", params);
  }
};

void script_platform(MockPlatform& mock) {
  mock.on("GET", "/g/sub/r", {{.body = R"({"path":"g/sub/r","name":"r","id":"9","description":"the repo"})"}});
  // The zero-width space in the title and the HTML comment in the body give "--content-safety
  // strip" something to remove.
  mock.on("GET", "/g/sub/r/-/issues/7",
          {{.body = R"({"number":"7","title":"Crash on start\u200b","body":"<!-- hidden -->It crashes","state":"open"})"}});
  mock.on("GET", "/g/sub/r/-/issues/7/comments",
          {{.body = R"([{"id":"c1","body":"same here","author":{"username":"ann"}}])"}});
  mock.on("GET", "/g/sub/r/-/pulls/3",
          {{.body = R"({"number":"3","title":"Fix crash","state":"open","base":{"ref":"main"},"head":{"ref":"fix"}})"}});
  mock.on("GET", "/g/sub/r/-/pulls/3/comments", {{.body = R"([{"id":"p1","body":"LGTM"}])"}});
  // Two pipelines: cnb-5-001 with a failed stage and cnb-5-002 without one. The log template finds
  // both here, in the status.
  mock.on("GET", "/g/sub/r/-/build/status/cnb-5",
          {{.body = R"({"status":"error","pipelinesStatus":{
              "a":{"id":"cnb-5-001","stages":[{"id":"prepare","status":"success"},{"id":"stage-1","status":"error"}]},
              "b":{"id":"cnb-5-002","stages":[{"id":"prepare","status":"success"}]}}})"}});
  std::string log1, log2;
  for (int i = 1; i <= 250; ++i) log1 += "first pipeline line " + std::to_string(i) + "\n";
  for (int i = 1; i <= 3; ++i) log2 += "second " + std::to_string(i) + "\n";
  mock.on("GET", "/g/sub/r/-/build/runner/download/log/cnb-5-001", {{.body = log1, .content_type = "text/plain"}});
  mock.on("GET", "/g/sub/r/-/build/runner/download/log/cnb-5-002", {{.body = log2, .content_type = "text/plain"}});
}

TEST(Resources, EachTemplateReadsExactlyWhatItsToolsAnswer) {
  MockPlatform mock;
  script_platform(mock);
  // Both views too: the log template finds its pipelines in the status the
  // compact view writes as well.
  for (Era era : {Era::Legacy, Era::Modern}) {
    // Three combinations: full view unstripped, full view stripped, and compact view unstripped.
    for (auto [strip, view] : {std::pair{false, "full"}, std::pair{true, "full"}, std::pair{false, "compact"}}) {
      SCOPED_TRACE(std::string(era == Era::Modern ? "modern" : "legacy") + (strip ? " strip " : " ") + view);
      std::vector<std::string> args = {"--toolsets", "all", "--resources", "--answers", view};
      if (strip) args.insert(args.end(), {"--content-safety", "strip"});
      Session s(with(mock, args), era);
      struct Part {
        const char* uri;
        const char* tool;
        Json args;
      };
      // A URI maps to one or more content parts. Issue and pull reads add a "#comments" part,
      // equal to listing the comments with page_size 100.
      struct Case {
        const char* uri;
        std::vector<Part> parts;
      } cases[] = {
          {"qel://g/sub/r", {{"qel://g/sub/r", "qel_get_repository", {{"repo", "g/sub/r"}}}}},
          {"qel://g/sub/r/issues/7",
           {{"qel://g/sub/r/issues/7", "qel_get_issue", {{"repo", "g/sub/r"}, {"number", 7}}},
            {"qel://g/sub/r/issues/7#comments", "qel_list_issue_comments",
             {{"repo", "g/sub/r"}, {"number", 7}, {"page_size", 100}}}}},
          {"qel://g/sub/r/pulls/3",
           {{"qel://g/sub/r/pulls/3", "qel_get_pull", {{"repo", "g/sub/r"}, {"number", 3}}},
            {"qel://g/sub/r/pulls/3#comments", "qel_list_pull_comments",
             {{"repo", "g/sub/r"}, {"number", 3}, {"page_size", 100}}}}},
          {"qel://g/sub/r/builds/cnb-5",
           {{"qel://g/sub/r/builds/cnb-5", "qel_get_build_status", {{"repo", "g/sub/r"}, {"sn", "cnb-5"}}}}},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        Json read = s.read(c.uri);
        ASSERT_TRUE(read.contains("result")) << read.dump();
        const Json& contents = read["result"]["contents"];
        ASSERT_EQ(contents.size(), c.parts.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
          EXPECT_EQ(contents[i]["uri"], c.parts[i].uri);
          EXPECT_EQ(contents[i]["mimeType"], "application/json");
          // tool_text runs in the same session with the same flags, so both texts go through
          // identical rendering.
          EXPECT_EQ(contents[i]["text"], s.tool_text(c.parts[i].tool, c.parts[i].args));
        }
        if (era == Era::Modern) {
          EXPECT_EQ(read["result"]["resultType"], "complete");
          // Only the modern era carries resultType, cacheScope and ttlMs. The legacy reply must
          // not have ttlMs.
          EXPECT_EQ(read["result"]["cacheScope"], "private");  // read with the caller's token
          EXPECT_EQ(read["result"]["ttlMs"], 60000);
        } else {
          EXPECT_FALSE(read["result"].contains("ttlMs"));
        }
      }
      // Content safety reached the resource as it reaches the tool.
      std::string issue = s.read("qel://g/sub/r/issues/7")["result"]["contents"][0]["text"];
      // With strip on, the HTML comment's text "hidden" is gone; with strip off, it stays.
      EXPECT_EQ(issue.find("hidden") == std::string::npos, strip) << issue;

      // The log: the last 200 lines of each pipeline, as qel_read_build_log
      // reads them, as plain text.
      Json log = s.read("qel://g/sub/r/builds/cnb-5/log");
      ASSERT_TRUE(log.contains("result")) << log.dump();
      const Json& items = log["result"]["contents"];
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[0]["uri"], "qel://g/sub/r/builds/cnb-5/log#cnb-5-001");
      EXPECT_EQ(items[0]["mimeType"], "text/plain");
      // The tool's window with tail 200 gives the lines. The header states 51-250 of 250, since
      // 250 - 200 + 1 = 51.
      Json window = Json::parse(
          s.tool_text("qel_read_build_log", {{"repo", "g/sub/r"}, {"pipeline_id", "cnb-5-001"}, {"tail", 200}}));
      std::string expected = "# pipeline cnb-5-001: lines 51-250 of 250\n";
      for (const auto& line : window["lines"]) expected += line.get<std::string>() + "\n";
      EXPECT_EQ(items[0]["text"], expected);
      EXPECT_EQ(items[1]["text"], "# pipeline cnb-5-002: lines 1-3 of 3\nsecond 1\nsecond 2\nsecond 3\n");
    }
  }
}

TEST(Resources, FailuresScopeAndSelectionAreThoseOfTheTools) {
  MockPlatform mock;
  script_platform(mock);
  mock.on("GET", "/g/sub/r/-/issues/8", {{.status = 404, .body = "issue not found"}});
  for (Era era : {Era::Legacy, Era::Modern}) {
    SCOPED_TRACE(era == Era::Modern ? "modern" : "legacy");
    Session s(with(mock, {"--resources", "--repos", "g/sub/*"}), era);
    mock.clear();
    // Outside the scope: the era's not-found, and nothing was sent.
    Json refused = s.read("qel://h/r/issues/7");
    // Out of scope reads as not found: -32602 in the modern era, -32002 in the legacy era, and the
    // same message in both.
    EXPECT_EQ(refused["error"]["code"], era == Era::Modern ? -32602 : -32002);
    EXPECT_EQ(refused["error"]["message"], "Resource not found");
    // The log template needs the opt-in log tools.
    EXPECT_EQ(s.read("qel://g/sub/r/builds/cnb-5/log")["error"]["message"], "Resource not found");
    EXPECT_TRUE(mock.requests().empty());
    // A platform failure is an error with the tool's text.
    Json failed = s.read("qel://g/sub/r/issues/8");
    // The platform's 404 becomes -32603, and the message is the body text the tool would show.
    EXPECT_EQ(failed["error"]["code"], -32603);
    EXPECT_EQ(failed["error"]["message"], "issue not found");
  }
}

TEST(Resources, TheOptionsHaveTheirEnvironmentVariables) {
  MockPlatform mock;
  struct Case {
    std::map<std::string, std::string> env;
    const char* capabilities;
  } cases[] = {
      {{}, R"({"tools":{}})"},
      {{{"QEL_RESOURCES", "1"}}, R"({"tools":{},"resources":{},"completions":{}})"},
      {{{"QEL_PROMPTS", "true"}}, R"({"tools":{},"prompts":{},"completions":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    auto options = ServerProcess::for_mock(mock);
    for (const auto& [k, v] : c.env) options.env[k] = v;
    McpClient client(std::move(options));
    EXPECT_EQ(client.initialize()["result"]["capabilities"], Json::parse(c.capabilities));
  }
}

// What the mock lists for user/repos, most recently updated first.
const char* kRepos =
    R"([{"path":"team/api-server"},{"path":"apix/r"},{"path":"team/web"},{"path":"other/api"},{"path":"Api/cased"}])";

// For "api", the whole-path prefix matches come first (apix/r, then Api/cased, case ignored), then
// the later-segment matches (team/api-server, other/api). "team/" sends no search word. "team/w"
// searches for the last segment only, "w". An empty value returns everything unsearched.
TEST(Completion, RepositoriesByPrefixBestFirstWithOneRequestEach) {
  MockPlatform mock;
  mock.on("GET", "/user/repos", {{.body = kRepos}});
  const std::string ref = R"({"type":"ref/resource","uri":"qel://{+repo}/issues/{number}"})";
  for (Era era : {Era::Legacy, Era::Modern}) {
    SCOPED_TRACE(era == Era::Modern ? "modern" : "legacy");
    Session s(with(mock, {"--resources"}), era);
    struct Case {
      const char* typed;
      std::vector<std::string> values;
      const char* search;  // the search word sent; "" for none
    } cases[] = {
        // The whole path first, then a later segment (a name typed without
        // its group); the platform's order within each, case ignored.
        {"api", {"apix/r", "Api/cased", "team/api-server", "other/api"}, "search=api"},
        {"team/", {"team/api-server", "team/web"}, ""},
        {"team/w", {"team/web"}, "search=w"},
        {"", {"team/api-server", "apix/r", "team/web", "other/api", "Api/cased"}, ""},
        {"zzz", {}, "search=zzz"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      mock.clear();
      Json answer = s.complete(ref, "repo", c.typed);
      const Json& completion = answer["result"]["completion"];
      EXPECT_EQ(completion["values"], Json(c.values));
      EXPECT_EQ(completion["total"], c.values.size());
      EXPECT_EQ(completion["hasMore"], false);
      auto requests = mock.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].path(), "/user/repos");
      EXPECT_NE(requests[0].query().find("page_size=100"), std::string::npos) << requests[0].query();
      // A search word is sent exactly when the case names one.
      EXPECT_EQ(requests[0].query().find("search=") != std::string::npos, *c.search != '\0') << requests[0].query();
      if (*c.search) {
        EXPECT_NE(requests[0].query().find(c.search), std::string::npos) << requests[0].query();
      }
    }
  }
  // The scope filters completions as it filters lists.
  mock.on("GET", "/user/groups", {{.body = R"([{"path":"team"},{"path":"team/sub"},{"path":"other"}])"}});
  Session scoped(with(mock, {"--resources", "--repos", "team/*"}), Era::Modern);
  EXPECT_EQ(scoped.complete(ref, "repo", "api")["result"]["completion"]["values"], Json({"team/api-server"}));
  // The group part of a path completes from the caller's groups.
  mock.clear();
  EXPECT_EQ(scoped.complete(ref, "group", "")["result"]["completion"]["values"], Json({"team", "team/sub"}));
  ASSERT_EQ(mock.requests().size(), 1u);
  EXPECT_EQ(mock.requests()[0].path(), "/user/groups");
}

TEST(Completion, AtMostAHundredValuesAndHasMoreWhenThePageWasFull) {
  MockPlatform mock;
  Json many = Json::array();
  // 150 repositories fill the 100-value page, so 100 values are returned in platform order,
  // hasMore is true and total is left out.
  for (int i = 0; i < 150; ++i) many.push_back({{"path", "g/r" + std::to_string(i)}});
  mock.on("GET", "/user/repos", {{.body = many.dump()}});
  Json issues = Json::array();
  for (int n = 120; n >= 1; --n) issues.push_back({{"number", std::to_string(n)}});
  mock.on("GET", "/g/r/-/issues", {{.body = issues.dump()}});
  Session s(with(mock, {"--prompts"}), Era::Legacy);
  Json repos = s.complete(R"({"type":"ref/prompt","name":"triage-issues"})", "repo", "g/")["result"]["completion"];
  EXPECT_EQ(repos["values"].size(), 100u);
  EXPECT_EQ(repos["values"][0], "g/r0");
  EXPECT_EQ(repos["hasMore"], true);
  EXPECT_FALSE(repos.contains("total"));  // unknown: more may follow on the platform
}

TEST(Completion, NumbersAndBuildsOfTheResolvedRepositoryRecentFirst) {
  MockPlatform mock;
  // The issue numbers come back in platform order, most recent first. A prefix filter keeps "12",
  // "1" and "10" for "1" and drops "3".
  mock.on("GET", "/g/r/-/issues", {{.body = R"([{"number":"12"},{"number":"3"},{"number":"1"},{"number":"10"}])"}});
  mock.on("GET", "/g/r/-/pulls", {{.body = R"([{"number":"21"},{"number":"2"},{"number":"5"}])"}});
  mock.on("GET", "/g/r/-/build/logs", {{.body = R"({"data":[{"sn":"cnb-9"},{"sn":"cnb-8"},{"sn":"other-1"}],"total":3})"}});
  // The context {"repo":"g/r"} in every case picks which repository the numbers and build sns are
  // listed from.
  Session s(with(mock, {"--toolsets", "all", "--resources", "--prompts"}), Era::Modern);
  struct Case {
    const char* ref;
    const char* name;
    const char* typed;
    std::vector<std::string> values;
    const char* path;
    const char* query;
  } cases[] = {
      {R"({"type":"ref/resource","uri":"qel://{repo}/issues/{number}"})", "number", "1", {"12", "1", "10"},
       "/g/r/-/issues", "order_by=-updated_at"},
      {R"({"type":"ref/resource","uri":"qel://{+repo}/pulls/{number}"})", "number", "", {"21", "2", "5"},
       "/g/r/-/pulls", "order_by=-updated_at"},
      {R"({"type":"ref/prompt","name":"review-pull"})", "number", "2", {"21", "2"}, "/g/r/-/pulls", "state=all"},
      {R"({"type":"ref/resource","uri":"qel://{+repo}/builds/{sn}/log"})", "sn", "cnb", {"cnb-9", "cnb-8"},
       "/g/r/-/build/logs", "page_size=100"},
      {R"({"type":"ref/prompt","name":"explain-build-failure"})", "sn", "o", {"other-1"}, "/g/r/-/build/logs", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.typed);
    mock.clear();
    // Every case passes the same context, so the platform paths all start with /g/r.
    Json answer = s.complete(c.ref, c.name, c.typed, R"({"repo":"g/r"})");
    EXPECT_EQ(answer["result"]["completion"]["values"], Json(c.values)) << answer.dump();
    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path(), c.path);
    EXPECT_NE(requests[0].query().find(c.query), std::string::npos) << requests[0].query();
  }
}

TEST(Prompts, EmbeddedResourcesAreTheResourceReadsAndOthersAskForTools) {
  MockPlatform mock;
  script_platform(mock);
  for (Era era : {Era::Legacy, Era::Modern}) {
    SCOPED_TRACE(era == Era::Modern ? "modern" : "legacy");
    Session s(with(mock, {"--toolsets", "all", "--resources", "--prompts"}), era);
    // review-pull gives an instruction text, then the pull and its comments as embedded resources,
    // each identical to the matching part of a direct read.
    Json got = s.request("prompts/get", R"("name":"review-pull","arguments":{"repo":"g/sub/r","number":"3"})");
    ASSERT_TRUE(got.contains("result")) << got.dump();
    const Json& messages = got["result"]["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["content"]["type"], "text");
    Json read = s.read("qel://g/sub/r/pulls/3")["result"]["contents"];
    EXPECT_EQ(messages[1]["content"]["type"], "resource");
    EXPECT_EQ(messages[1]["content"]["resource"], read[0]);
    EXPECT_EQ(messages[2]["content"]["resource"], read[1]);

    // explain-build-failure points the model at qel_search_build_log and embeds the build status
    // resource.
    Json failure = s.request("prompts/get", R"("name":"explain-build-failure","arguments":{"repo":"g/sub/r","sn":"cnb-5"})");
    const Json& explain = failure["result"]["messages"];
    ASSERT_EQ(explain.size(), 2u);
    EXPECT_NE(explain[0]["content"]["text"].get<std::string>().find("qel_search_build_log"), std::string::npos);
    EXPECT_EQ(explain[1]["content"]["resource"], s.read("qel://g/sub/r/builds/cnb-5")["result"]["contents"][0]);

    mock.clear();
    Json summary = s.request("prompts/get", R"("name":"summarize-activity","arguments":{"repo":"g/sub/r"})");
    EXPECT_EQ(summary["result"]["messages"].size(), 1u);
    // summarize-activity embeds nothing, so no platform request is made.
    EXPECT_TRUE(mock.requests().empty());  // it only asks the model to call tools
  }
}

// params must be a complete JSON object text. The body carries no _meta, as legacy requests need.
std::string legacy_body(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
         "}";
}

TEST(ResourcesOverHttp, TheCoreAnswersBothErasAndTheCallersScope) {
  MockPlatform mock;
  script_platform(mock);
  mock.on("GET", "/user/repos", {{.body = kRepos}});
  // No "--toolsets all" is passed, so the log template is absent and four templates remain.
  HttpServer server(mock, {"--resources", "--prompts"});
  // Legacy requests name their protocol version in a header and carry a bearer token.
  HttpServer::Headers legacy = {{"Authorization", "Bearer t1"}, {"MCP-Protocol-Version", "2025-11-25"}};

  auto init = server.post(legacy_body(1, "initialize", R"({"protocolVersion":"2025-11-25","capabilities":{}})"), legacy);
  EXPECT_EQ(Json::parse(init.body)["result"]["capabilities"],
            Json::parse(R"({"tools":{},"resources":{},"prompts":{},"completions":{}})"));
  auto templates = server.post(legacy_body(2, "resources/templates/list", "{}"), legacy);
  EXPECT_EQ(Json::parse(templates.body)["result"]["resourceTemplates"].size(), 4u);
  auto read = server.post(legacy_body(3, "resources/read", R"({"uri":"qel://g/sub/r"})"), legacy);
  EXPECT_EQ(read.status, 200);
  // The repository text has its keys sorted, as the tool renders it.
  EXPECT_EQ(Json::parse(read.body)["result"]["contents"][0]["text"],
            R"({"description":"the repo","id":"9","name":"r","path":"g/sub/r"})");

  auto modern_read = server.post(modern_body(4, "resources/read", R"("uri":"qel://g/sub/r/pulls/3")"),
                                 modern_headers("resources/read", "qel://g/sub/r/pulls/3"));
  EXPECT_EQ(modern_read.status, 200);
  EXPECT_EQ(Json::parse(modern_read.body)["result"]["contents"].size(), 2u);
  auto completion = server.post(
      modern_body(5, "completion/complete",
                  R"("ref":{"type":"ref/prompt","name":"triage-issues"},"argument":{"name":"repo","value":"te"})"),
      modern_headers("completion/complete"));
  // "te" matches the whole-path prefix of both team repositories, in platform order.
  EXPECT_EQ(Json::parse(completion.body)["result"]["completion"]["values"], Json({"team/api-server", "team/web"}));

  // The caller's X-QEL-Repos narrows reads and completions alike.
  auto narrowed = modern_headers("resources/read", "qel://g/sub/r");
  narrowed.emplace_back("X-QEL-Repos", "team/*");
  mock.clear();
  auto refused = server.post(modern_body(6, "resources/read", R"("uri":"qel://g/sub/r")"), narrowed);
  // The refusal uses the modern not-found code, and nothing reaches the platform.
  EXPECT_EQ(Json::parse(refused.body)["error"]["code"], -32602);
  EXPECT_TRUE(mock.requests().empty());
  auto narrowed_completion = modern_headers("completion/complete");
  narrowed_completion.emplace_back("X-QEL-Repos", "other/*");
  auto scoped = server.post(
      modern_body(7, "completion/complete",
                  R"("ref":{"type":"ref/resource","uri":"qel://{+repo}"},"argument":{"name":"repo","value":"api"})"),
      narrowed_completion);
  EXPECT_EQ(Json::parse(scoped.body)["result"]["completion"]["values"], Json({"other/api"}));
}

}  // namespace
}  // namespace qeltest
