// The compact view of answers (--answers compact, QEL_ANSWERS, X-QEL-Answers):
// what each record keeps and what it leaves out, page hints, the truncation
// marker of typed lists in both views, and the full view left as it was.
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

// The _meta member that makes a call stateless under protocol version 2026-07-28, with empty
// client capabilities. It has no braces and no leading comma, so each sender splices it in after
// its own fields and then closes params and the request itself.
constexpr const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

// Starts from the options for_mock builds for this mock and appends `args` after its own
// arguments, so a test names only the view or limit it changes. An `env` entry replaces any
// variable of the same name. Example: with(mock, {"--answers", "compact"}) keeps the mock's setup
// and adds those two words.
ServerProcess::Options with(const MockPlatform& mock, std::vector<std::string> args,
                            std::map<std::string, std::string> env = {}) {
  auto options = ServerProcess::for_mock(mock);
  for (auto& a : args) options.args.push_back(std::move(a));
  for (auto& [k, v] : env) options.env[k] = v;
  return options;
}

// A stateless (2026-07-28) call over stdio: typed answers carry structured content.
Json modern_call(McpClient& client, const std::string& tool, const std::string& args, int id = 7) {
  // The request is built by plain concatenation, so `args` must already be JSON object text and
  // `tool` must need no escaping. The reply is found by `id`, which is why callers give each call
  // on one client its own number.
  client.process().send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                        R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + args + "," +
                        kMeta + "}}");
  // Only the result member is returned; callers read isError, structuredContent and content from
  // it.
  return Json::parse(client.wait_response(id))["result"];
}

// Full user records with every field the platform sends. The compact forms below keep only the
// username, so any other field that survives fails the comparison.
const std::string kUser =
    R"({"avatar":"https://a/x.png","email":"ann@example.com","freeze":false,"is_npc":false,"nickname":"Ann","username":"ann"})";
const std::string kUser2 =
    R"({"avatar":"https://a/y.png","email":"bob@example.com","freeze":false,"is_npc":false,"nickname":"Bob","username":"bob"})";
const std::string kLabel = R"({"color":"d73a4a","description":"Something is broken","id":"7","name":"bug"})";
// The same label as kLabel with applied_by and creator users added; the compact issue read reduces
// it to the name alone.
const std::string kLabelInfo = R"({"applied_by":)" + kUser + R"(,"color":"d73a4a","creator":)" + kUser2 +
                               R"(,"description":"Something is broken","id":"7","name":"bug"})";
// At 300 bytes this is longer than the 160 bytes a list keeps of a body. A list therefore cuts it
// (see clipped below), while a single read keeps it whole.
const std::string kLongBody = std::string(300, 'b');

// One issue as the platform sends it, with the number as a string. It has a null closed_at, empty
// ended_at, started_at and state_reason, and a false invisible; the first case below expects all
// of these left out of the compact form.
std::string issue_entry(int number) {
  return R"({"assignees":[)" + kUser + "," + kUser2 + R"(],"author":)" + kUser +
         R"(,"closed_at":null,"comment_count":3,"created_at":"2026-01-02T03:04:05Z","ended_at":"","invisible":false,)"
         R"("labels":[)" + kLabel + R"(],"last_acted_at":"2026-01-03T00:00:00Z","number":")" + std::to_string(number) +
         R"(","priority":"P1","started_at":"","state":"open","state_reason":"","title":"Fix 登录","updated_at":"2026-01-04T00:00:00Z"})";
}

// A JSON array of issues numbered 1 to `count`; a count of 0 gives "[]", the empty page of the
// paging test.
std::string issue_list(int count) {
  std::string out = "[";
  for (int i = 1; i <= count; ++i) out += (i > 1 ? "," : "") + issue_entry(i);
  return out + "]";
}

// One row of the table below: the tool and its arguments, the method and path the mock answers
// with `body`, and the expected structuredContent.
struct KeptCase {
  const char* name;
  std::string tool, args, method, path, body;
  std::string compact;  // the compact structured content
};

// For each record: what its compact form keeps, and that nested records
// shrink by their own declaration.
TEST(CompactAnswers, EachRecordKeepsWhatItDeclares) {
  // The pull list body is cut to its first 160 bytes plus a marker. The marker counts the 300 -
  // 160 = 140 bytes left and names the tool and number of that same pull, so the reader knows how
  // to get the rest.
  const std::string clipped = std::string(160, 'b') + "… [140 more bytes; the whole text: qel_get_pull, number 5]";
  const std::vector<KeptCase> cases = {
      {"issue list: people as usernames, labels as names, empty, false and null left out",
       "qel_list_issues", R"({"repo":"g/r"})", "GET", "/g/r/-/issues", issue_list(1),
       R"({"items":[{"assignees":["ann","bob"],"author":"ann","comment_count":3,"labels":["bug"],"number":"1",)"
       R"("priority":"P1","state":"open","title":"Fix 登录","updated_at":"2026-01-04T00:00:00Z"}]})"},
      {"issue read: the whole body, labels with who applied them as names only",
       "qel_get_issue", R"({"repo":"g/r","number":1})", "GET", "/g/r/-/issues/1",
       R"({"author":)" + kUser + R"(,"body":")" + kLongBody + R"(","invisible":true,"labels":[)" + kLabelInfo +
           R"(],"number":"1","properties":[{"key":"k","name":"Size","type":"text","value":"L"}],)"
           R"("statuses":{"ci":[{"key":{"a":"b"}}]},"state":"closed","state_reason":"completed"})",
       R"({"author":"ann","body":")" + kLongBody + R"(","labels":["bug"],"number":"1",)"
       R"("properties":[{"name":"Size","value":"L"}],"state":"closed","state_reason":"completed"})"},
      {"pull list: the body cut with the way to read it whole, refs as branch and repository path",
       "qel_list_pulls", R"({"repo":"g/r"})", "GET", "/g/r/-/pulls",
       R"([{"author":)" + kUser + R"(,"base":{"ref":"main","repo":{"id":"1","name":"r","path":"g/r","web_url":"https://x/g/r"},"sha":"abc"},)"
       R"("body":")" + kLongBody + R"(","created_at":"2026","is_force_merged":false,"is_merged":false,"is_wip":true,)"
       R"("number":"5","repo":{"id":"1","path":"g/r"},"review_count":0,"state":"open","title":"T"}])",
       R"({"items":[{"author":"ann","base":{"ref":"main","repo":"g/r"},"body":")" + clipped +
           R"(","is_wip":true,"number":"5","state":"open","title":"T"}]})"},
      {"pull read: the body whole",
       "qel_get_pull", R"({"repo":"g/r","number":5})", "GET", "/g/r/-/pulls/5",
       R"({"body":")" + kLongBody + R"(","reviewers":[{"review_state":"approved","user":)" + kUser2 + R"(}],"number":"5"})",
       R"({"body":")" + kLongBody + R"(","number":"5","reviewers":[{"review_state":"approved","user":"bob"}]})"},
      {"a short body in a list is not cut",
       "qel_list_pulls", R"({"repo":"g/r"})", "GET", "/g/r/-/pulls", R"([{"body":"short","number":"6"}])",
       R"({"items":[{"body":"short","number":"6"}]})"},
      {"repository list: one web URL, languages and fork source by name",
       "qel_list_repositories", R"({})", "GET", "/user/repos",
       R"([{"access":"Owner","created_at":"2020","description":"d","display_module":{"activity":true},"flags":"Wiki",)"
       R"("forked_from_repo":{"path":"up/r","freeze":false},"freeze":false,"id":"9","language":"C++",)"
       R"("languages":{"color":"#f00","language":"C++"},"mark_count":1,"name":"r","path":"g/r","pinned":false,)"
       R"("star_count":4,"visibility_level":"Public","web_url":"https://x/g/r"}])",
       R"({"items":[{"access":"Owner","description":"d","forked_from_repo":"up/r","language":"C++","path":"g/r",)"
       R"("visibility_level":"Public","web_url":"https://x/g/r"}]})"},
      {"organization read: the caller's role and the identifying fields",
       "qel_get_group", R"({"group":"acme"})", "GET", "/acme",
       R"({"access_role":"Owner","all_member_count":3,"description":"","email":"a@b","has_sub_group":true,)"
       R"("id":"1","name":"Acme","path":"acme","sub_repo_count":2,"wechat_mp":"x"})",
       R"({"access_role":"Owner","has_sub_group":true,"name":"Acme","path":"acme","sub_repo_count":2})"},
      {"issue labels: a list of names",
       "qel_list_issue_labels", R"({"repo":"g/r","number":1})", "GET", "/g/r/-/issues/1/labels",
       "[" + kLabel + R"(,{"name":"p1","color":"000"}])", R"({"items":["bug","p1"]})"},
      {"a record that stands for one value is still an object as an answer",
       "qel_set_issue_labels", R"({"repo":"g/r","number":1,"labels":["bug"]})", "PUT", "/g/r/-/issues/1/labels",
       kLabel, R"({"name":"bug"})"},
      {"comments: author by name, reactions without who reacted, statuses left out",
       "qel_list_issue_comments", R"({"repo":"g/r","number":1})", "GET", "/g/r/-/issues/1/comments",
       R"([{"author":)" + kUser + R"(,"body":"hi","id":"c1","reactions":[{"count":2,"has_reacted":false,)"
       R"("reaction":"+1","top_users":[)" + kUser2 + R"(]}],"statuses":{}}])",
       R"({"items":[{"author":"ann","body":"hi","id":"c1","reactions":[{"count":2,"reaction":"+1"}]}]})"},
      {"builds: each build's pipelines by id and status",
       "qel_get_build_logs", R"({"repo":"g/r"})", "GET", "/g/r/-/build/logs",
       R"({"data":[{"sn":"cnb-1","status":"success","freeze":false,"groupName":"g","labels":"","nickName":"Ann",)"
       R"("pipelines":[{"id":"p1","status":"success","createTime":"t","duration":3,"labels":"x"}],"userName":"ann"}],)"
       R"("timestamp":5,"total":1})",
       R"({"data":[{"pipelines":[{"id":"p1","status":"success"}],"sn":"cnb-1","status":"success","userName":"ann"}],"total":1})"},
      {"workspaces: what names and opens each",
       "qel_list_workspaces", R"({})", "GET", "/workspace/list",
       R"({"hasMore":false,"list":[{"branch":"main","commit_count":0,"file_list":"","pipeline_id":"p","slug":"g/r",)"
       R"("sn":"s","ssh":false,"status":"running","workspace":"https://w"}],"pageInfo":{"page":1,"page_size":10},"total":1})",
       R"({"list":[{"branch":"main","pipeline_id":"p","slug":"g/r","status":"running","workspace":"https://w"}],"total":1})"},
  };
  // One server in the compact view serves every case. mock.on sets each case's answer just before
  // its call, and ids counting up from 11 keep each reply apart from the earlier ones.
  MockPlatform mock;
  McpClient client(with(mock, {"--answers", "compact"}));
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.on(c.method, c.path, {{.body = c.body}});
    auto result = modern_call(client, c.tool, c.args, ++id);
    // ASSERT ends the whole loop on a tool error and prints the result, since the comparisons
    // below would only repeat that failure.
    ASSERT_FALSE(result["isError"].get<bool>()) << result.dump();
    Json structured = result["structuredContent"];
    EXPECT_EQ(structured, Json::parse(c.compact));
    // The text is the structured content, a list wrapped as {"items": [...]}.
    std::string text = result["content"][0]["text"];
    Json shown = Json::parse(text);
    // A list comes back in the text as a bare array while structuredContent wraps it, so the array
    // is wrapped before comparing. An object answer is compared as it stands.
    if (shown.is_array()) shown = Json{{"items", shown}};
    EXPECT_EQ(structured, shown);
  }
}

// The same answers in the full view stay the platform's records, and
// choosing `full` explicitly writes the very bytes of no option at all.
TEST(CompactAnswers, TheFullViewIsUnchanged) {
  MockPlatform mock;
  // This one two-issue answer serves both servers below.
  mock.on("GET", "/g/r/-/issues", {{.body = issue_list(2)}});
  std::vector<std::string> lines;
  // The first round runs with no option and the second with --answers full. Each round records the
  // raw listing reply and the raw call reply, so entries 0 and 2 are the two listings and entries
  // 1 and 3 the two answers.
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"--answers", "full"}}) {
    McpClient client(with(mock, args));
    client.initialize();
    lines.push_back(client.request_raw("tools/list", "{}"));
    lines.push_back(client.call_tool_raw("qel_list_issues", R"({"repo":"g/r"})"));
  }
  // The comparison is of raw bytes, so any difference, down to key order, fails.
  EXPECT_EQ(lines[0], lines[2]);
  EXPECT_EQ(lines[1], lines[3]);
  // A user's avatar appears only in the full record; the compact view would have cut the author to
  // a username.
  EXPECT_NE(lines[1].find("avatar"), std::string::npos);
}

// A list whose page came full names the next page's arguments, in the text
// and in the structured content alike; a short page does not.
TEST(CompactAnswers, AFullPageCarriesTheNextPagesArguments) {
  MockPlatform mock;
  struct Case {
    const char* name;
    std::string args;
    int entries;
    Json next;  // null: no hint
  } cases[] = {
      {"a full page of the asked size", R"({"repo":"g/r","page_size":2,"state":"open"})", 2,
       Json::parse(R"({"repo":"g/r","page":2,"page_size":2,"state":"open"})")},
      {"the platform's default size, third page", R"({"repo":"g/r","page":3})", 30,
       Json::parse(R"({"repo":"g/r","page":4})")},
      {"a short page", R"({"repo":"g/r","page_size":5})", 4, nullptr},
      {"an empty page", R"({"repo":"g/r"})", 0, nullptr},
  };
  // The first row keeps every argument it was given and only sets page to 2. The second has no
  // page_size; its 30 entries count as a full page of the platform's default size, so page 3 leads
  // to 4. A page of 4 entries against a page_size of 5, and a page of 0 entries, are both short,
  // so neither gets a hint.
  McpClient client(with(mock, {"--answers", "compact"}));
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.on("GET", "/g/r/-/issues", {{.body = issue_list(c.entries)}});
    auto result = modern_call(client, "qel_list_issues", c.args, ++id);
    Json text = Json::parse(result["content"][0]["text"].get<std::string>());
    Json structured = result["structuredContent"];
    // The item count shows that no entry was dropped or added. For the empty page, items must
    // still be present as an empty array.
    EXPECT_EQ(structured["items"].size(), static_cast<std::size_t>(c.entries));
    if (c.next.is_null()) {
      EXPECT_FALSE(structured.contains("next_page"));
    } else {
      EXPECT_EQ(structured["next_page"], c.next);
      // Where there is a hint, the parsed text equals the whole structured content, so the text
      // carries next_page too.
      EXPECT_EQ(text, structured);
    }
  }
}

// Under a repository scope the page is judged by what the platform sent,
// before entries outside the scope are dropped.
TEST(CompactAnswers, APageFilteredByTheScopeStillHasANext) {
  MockPlatform mock;
  mock.on("GET", "/user/repos", {{.body = R"([{"path":"acme/web"},{"path":"other/x"}])"}});
  McpClient client(with(mock, {"--answers", "compact", "--repos", "acme/**"}));
  auto result = modern_call(client, "qel_list_repositories", R"({"page_size":2})");
  EXPECT_EQ(result["structuredContent"]["items"], Json::parse(R"([{"path":"acme/web"}])"));
  // The hint still follows, because the page is judged by the two entries sent and not by the one
  // kept.
  EXPECT_EQ(result["structuredContent"]["next_page"], Json::parse(R"({"page":2,"page_size":2})"));
}

// The output limit cuts a typed list in both views: the structured content
// keeps the entries that fit and says how many it left out, and the text's
// note says the same.
TEST(CompactAnswers, ACutListSaysSoInBothViews) {
  MockPlatform mock;
  // Ten labels, label-0 to label-9, each a lone name, so every entry has the same size and the
  // kept counts below follow from simple sums.
  std::string labels = "[";
  for (int i = 0; i < 10; ++i) labels += std::string(i ? "," : "") + R"({"name":"label-)" + std::to_string(i) + R"("})";
  labels += "]";
  mock.on("GET", "/g/r/-/issues/1/labels", {{.body = labels}});
  struct Case {
    const char* view;
    const char* limit;
    std::size_t kept;
  } cases[] = {
      {"full", "100", 5},     // {"name":"label-0"} is 18 bytes: 5 with commas and brackets make 96
      {"full", "60", 3},
      {"full", "10", 0},
      {"compact", "50", 4},   // "label-0" is 9 bytes: 4 make 41, 5 would make 51
      {"compact", "10", 0},
  };
  // At a limit of 60 in the full view, 3 entries take 3 × 18 + 2 commas + 2 brackets = 58 bytes,
  // and a fourth would need 77. At 10, not even one entry with its brackets fits in either view,
  // so the list comes back empty but still marked.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.view) + " at " + c.limit);
    // Each case gets a fresh server, because the view and the limit are start options.
    McpClient client(with(mock, {"--answers", c.view, "--max-output-bytes", c.limit}));
    auto result = modern_call(client, "qel_list_issue_labels", R"({"repo":"g/r","number":1})");
    Json structured = result["structuredContent"];
    EXPECT_EQ(structured["items"].size(), c.kept);
    EXPECT_EQ(structured["truncated"], true);
    // omitted counts what the limit cut: 10 minus the entries kept.
    EXPECT_EQ(structured["omitted"], 10 - c.kept);
    std::string text = result["content"][0]["text"];
    // The text's note gives the same count out of the same total, e.g. "; 7 of 10 entries left
    // out; " in the full view at a limit of 60.
    EXPECT_NE(text.find("; " + std::to_string(10 - c.kept) + " of 10 entries left out; "), std::string::npos) << text;
    // The listing allows the marker beside the items.
    client.process().send(R"({"jsonrpc":"2.0","id":99,"method":"tools/list","params":{)" + std::string(kMeta) + "}}");
    Json listed = Json::parse(client.wait_response(99));
    // Only the labels tool is checked; a listing without it would fail nothing here.
    for (const auto& tool : listed["result"]["tools"]) {
      if (tool["name"] != "qel_list_issue_labels") continue;
      EXPECT_TRUE(tool["outputSchema"]["properties"].contains("truncated"));
      EXPECT_TRUE(tool["outputSchema"]["properties"].contains("omitted"));
    }
  }
  // A list that fits is not marked.
  McpClient client(with(mock, {"--max-output-bytes", "1000"}));
  auto whole = modern_call(client, "qel_list_issue_labels", R"({"repo":"g/r","number":1})");
  EXPECT_FALSE(whole["structuredContent"].contains("truncated"));
}

TEST(CompactAnswers, TheEnvironmentChoosesLikeTheOptionAndABadValueStopsTheStart) {
  MockPlatform mock;
  mock.on("GET", "/g/r/-/issues/1/labels", {{.body = "[" + kLabel + "]"}});
  // QEL_ANSWERS alone, with no option, chooses the compact view, so the text of the one-label
  // answer is just the name in an array.
  McpClient client(with(mock, {}, {{"QEL_ANSWERS", "compact"}}));
  client.initialize();
  EXPECT_EQ(client.call_tool("qel_list_issue_labels", R"({"repo":"g/r","number":1})").text, R"(["bug"])");

  // An unknown view is refused at start, with exit status 2 and a message that names the option.
  ServerProcess bad(with(mock, {"--answers", "short"}));
  EXPECT_EQ(bad.wait_exit(), 2);
  EXPECT_NE(bad.stderr_text().find("--answers"), std::string::npos) << bad.stderr_text();
}

TEST(CompactAnswers, AnHttpHeaderChoosesPerRequest) {
  MockPlatform mock;
  mock.on("GET", "/g/r/-/issues/1/labels", {{.body = "[" + kLabel + "]"}});
  HttpServer server(mock, {"--http", "127.0.0.1:0"});
  // Sends one POST through the HTTP transport with an optional X-QEL-Answers header. An empty
  // `header` sends none, and tools/list is sent with empty params and no tool name.
  auto call = [&](const std::string& header, const std::string& method = "tools/call") {
    auto headers = modern_headers(method, method == "tools/call" ? "qel_list_issue_labels" : "");
    if (!header.empty()) headers.emplace_back("X-QEL-Answers", header);
    std::string params =
        method == "tools/call" ? R"("name":"qel_list_issue_labels","arguments":{"repo":"g/r","number":1})" : "";
    return server.post(modern_body(1, method, params), headers);
  };
  auto text_of = [](const HttpServer::Reply& reply) {
    return Json::parse(reply.body)["result"]["content"][0]["text"].get<std::string>();
  };
  // No header and "full" both give the platform's array unchanged. The view is chosen per request
  // on one server, and spaces around the value are ignored.
  EXPECT_EQ(text_of(call("")), "[" + kLabel + "]");
  EXPECT_EQ(text_of(call("full")), "[" + kLabel + "]");
  EXPECT_EQ(text_of(call("compact")), R"(["bug"])");
  EXPECT_EQ(text_of(call(" compact ")), R"(["bug"])");
  // The listing follows the header: the compact schema of a label is a name.
  auto schema_of_labels = [&](const std::string& header) {
    auto listing = call(header, "tools/list");
    EXPECT_EQ(listing.status, 200) << listing.body.substr(0, 300);
    Json listed = Json::parse(listing.body);
    for (const auto& tool : listed["result"]["tools"]) {
      if (tool["name"] == "qel_list_issue_labels") return tool["outputSchema"]["$defs"]["Label"];
    }
    return Json();
  };
  // In the compact view a label is a plain string; without a header it stays an object.
  EXPECT_EQ(schema_of_labels("compact"), Json::parse(R"({"type":"string"})"));
  EXPECT_EQ(schema_of_labels("")["type"], "object");
  // A value that is neither is the caller's error, and nothing is sent.
  mock.clear();
  auto bad = call("terse");
  // The header value is refused with status 400 and a message naming the header, and no request
  // reaches the platform.
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(Json::parse(bad.body)["error"]["message"].get<std::string>().find("X-QEL-Answers"), std::string::npos);
  EXPECT_TRUE(mock.requests().empty());
}

}  // namespace
}  // namespace qeltest
