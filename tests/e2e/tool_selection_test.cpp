// Choosing what the assistant may see and do: toolsets, single tools,
// exclusions and read-only mode from the command line and the environment,
// the per-request HTTP headers that narrow them, annotations in both eras,
// and the output cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "http_server.hpp"
#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"
#include "tool_table.hpp"

namespace {

using qeltest::HttpServer;
using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;
using qeltest::default_read_tool_count;
using qeltest::default_tool_count;
using qeltest::every_tool_count;
using qeltest::family_tool_count;
using Json = nlohmann::json;

// The 21 tools that read-only mode must list, neither more nor fewer: the read-only test compares
// that listing with this set as a whole, so a read tool the server gains but this set lacks fails
// it, and so does any name here that the server does not list.
const std::set<std::string> kReadTools = {
    "qel_list_repositories", "qel_list_group_repositories", "qel_get_current_repository", "qel_get_repository",
    "qel_list_groups", "qel_list_sub_groups", "qel_get_group", "qel_list_issues", "qel_get_issue",
    "qel_list_issue_comments", "qel_list_issue_labels", "qel_list_pulls", "qel_get_pull", "qel_list_pull_comments",
    "qel_get_build_logs", "qel_get_build_stage", "qel_get_build_status", "qel_build_runner_download_log",
    "qel_list_workspaces", "qel_get_knowledge_base_info", "qel_query_knowledge_base"};

// Starts from the options that aim a server at this mock, appends the extra arguments after those
// already there, and lets each given variable overwrite any variable of the same name.
ServerProcess::Options with(const MockPlatform& mock, std::vector<std::string> args,
                            std::map<std::string, std::string> env = {}) {
  auto options = ServerProcess::for_mock(mock);
  options.args.insert(options.args.end(), args.begin(), args.end());
  for (auto& [k, v] : env) options.env[k] = v;
  return options;
}

// Collects each entry's "name" in the order listed, since the callers check sortedness as well as
// membership and counts.
std::vector<std::string> names(const Json& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t["name"]);
  return out;
}

// The handshake era's default listing, byte for byte, against one
// pretty-printed snapshot per tool in tests/snapshots/ (so that a change to
// one tool is a readable diff of one file). With QEL_UPDATE_SNAPSHOTS=1 the
// snapshots are written from the listing instead.
void expect_listing_matches_snapshots(const std::string& listing) {
  using Ordered = nlohmann::ordered_json;
  // QEL_SOURCE_DIR is a build-time macro naming the source root, so the snapshots are found in the
  // tree whatever the working directory.
  const std::string folder = std::string(QEL_SOURCE_DIR) + "/tests/snapshots/";
  // ordered_json keeps members in the order parsed, which the byte-for-byte check below depends
  // on; plain json would sort keys and hide a reordering.
  auto tools = Ordered::parse(listing)["tools"];
  std::string rebuilt = R"({"tools":[)";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& tool = tools[i];
    std::string path = folder + tool["name"].get<std::string>() + ".json";
    // Any value of the variable turns rewriting on, not only 1; each file is then written before
    // it is read back, so the per-tool comparison passes by construction and only the compact-form
    // check below still tests anything.
    if (std::getenv("QEL_UPDATE_SNAPSHOTS")) std::ofstream(path) << tool.dump(2) << "\n";
    std::ifstream in(path);
    // A tool new to the listing has no file yet and stops the test here; one run with rewriting on
    // creates it.
    ASSERT_TRUE(in) << "no snapshot " << path;
    Ordered snapshot = Ordered::parse(in);
    EXPECT_EQ(snapshot, tool) << path;
    // dump() with no indent gives the compact form, and entries are joined by bare commas, so
    // rebuilt reads {"tools":[a,b,...]}.
    rebuilt += (i ? "," : "") + snapshot.dump();
  }
  rebuilt += "]}";
  // Whatever the snapshots hold, the listing is their compact form, in order.
  EXPECT_EQ(listing, rebuilt);
}


// Each case starts its own server and checks the handshake era's listing. The cases pin these
// rules: names in --toolsets are trimmed of spaces; --tools adds single tools to the chosen
// toolsets, and with none gives only them; --exclude-tools removes even a tool that --tools names;
// --read-only drops write tools even when --tools names them; the variables work like the flags,
// but a flag wins over its variable, so QEL_TOOLSETS=groups is ignored beside --toolsets issues.
TEST(ToolSelection, OptionsChooseTheListedTools) {
  MockPlatform mock;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::size_t count;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{}, {}, default_tool_count(), {"qel_add_issue_labels", "qel_update_pull"}, {}},
      // "all" takes the opt-in log tools too.
      {{"--toolsets", "all"}, {}, every_tool_count(), {"qel_search_build_log", "qel_read_build_log"}, {}},
      {{"--toolsets", "issues,pulls"}, {}, family_tool_count({"issues", "pulls"}),
       {"qel_list_issues", "qel_merge_pull"}, {"qel_get_repository"}},
      {{"--toolsets", " repos , knowledge "}, {}, family_tool_count({"repos", "knowledge"}),
       {"qel_create_repository", "qel_query_knowledge_base"}, {}},
      {{"--toolsets", "builds", "--tools", "qel_get_issue"}, {}, family_tool_count({"builds"}) + 1,
       {"qel_start_build", "qel_get_issue"}, {}},
      {{"--toolsets", "none", "--tools", "qel_get_pull,qel_get_issue"}, {}, 2, {"qel_get_pull", "qel_get_issue"}, {}},
      {{"--exclude-tools", "qel_merge_pull,qel_delete_workspace"}, {}, default_tool_count() - 2, {},
       {"qel_merge_pull", "qel_delete_workspace"}},
      {{"--toolsets", "pulls", "--tools", "qel_merge_pull", "--exclude-tools", "qel_merge_pull"}, {},
       family_tool_count({"pulls"}) - 1, {}, {"qel_merge_pull"}},
      {{"--read-only"}, {}, default_read_tool_count(), {"qel_query_knowledge_base", "qel_build_runner_download_log"},
       {"qel_create_issue"}},
      {{"--read-only", "--tools", "qel_create_issue"}, {}, default_read_tool_count(), {}, {"qel_create_issue"}},
      {{"--toolsets", "workspaces", "--read-only"}, {}, family_tool_count({"workspaces"}, true),
       {"qel_list_workspaces"}, {}},
      {{}, {{"QEL_TOOLSETS", "groups"}, {"QEL_READ_ONLY", "true"}}, family_tool_count({"groups"}, true),
       {"qel_get_group"}, {"qel_create_group"}},
      {{"--toolsets", "issues"}, {{"QEL_TOOLSETS", "groups"}}, family_tool_count({"issues"}), {"qel_get_issue"},
       {"qel_get_group"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    // The trace joins the arguments, then each NAME=value pair, each followed by a space, so a
    // failure names its case.
    for (const auto& a : c.args) trace += a + " ";
    for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    McpClient client(with(mock, c.args, c.env));
    client.initialize();
    auto listed = names(client.request("tools/list", "{}")["result"]["tools"]);
    EXPECT_EQ(listed.size(), c.count);
    // The listing must come back sorted by name whatever order the toolsets or --tools gave.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    for (const auto& n : c.present) EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end()) << n;
    for (const auto& n : c.absent) EXPECT_EQ(std::find(listed.begin(), listed.end(), n), listed.end()) << n;
  }
}

// Two servers share one mock: one in read-only mode, and one with the default selection that only
// enumerates every default tool, so each non-read tool can be called on the read-only server.
TEST(ToolSelection, ReadOnlyListsExactlyTheReadToolsAndRefusesEveryOther) {
  MockPlatform mock;
  // Every request is answered with {}, so a refused tool that was sent anyway would succeed and be
  // recorded; the empty log below is what shows nothing went out.
  mock.on_any({{.body = "{}"}});
  McpClient client(with(mock, {"--read-only"}));
  client.initialize();
  auto listed = names(client.request("tools/list", "{}")["result"]["tools"]);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), kReadTools);

  // Every other tool is answered as if it did not exist, and nothing is sent.
  McpClient full(ServerProcess::for_mock(mock));
  full.initialize();
  int writes = 0;
  const Json every = full.request("tools/list", "{}")["result"]["tools"];
  for (const auto& tool : every) {
    std::string name = tool["name"];
    if (kReadTools.count(name)) continue;
    ++writes;
    // One argument object holding the fields common write tools take, so a refusal cannot come
    // from missing arguments; the answer must be a protocol error, not a tool result with
    // is_error.
    auto result = client.call_tool(name, R"({"repo":"g/r","number":1,"title":"t","body":"b","name":"n"})");
    ASSERT_TRUE(result.error) << name;
    // -32602 is the JSON-RPC invalid-params code; the message is what marks the tool as unknown.
    EXPECT_EQ(result.error->code, -32602) << name;
    EXPECT_EQ(result.error->message, "tool not found") << name;
  }
  // Proves the loop covered every write tool: the default count minus the read count.
  EXPECT_EQ(writes, default_tool_count() - default_read_tool_count());
  EXPECT_TRUE(mock.requests().empty());
  // A read tool still works.
  EXPECT_FALSE(client.call_tool("qel_get_repository", R"({"repo":"g/r"})").is_error);
}

// Each bad value must stop the server at startup with exit status 2, the message on stderr and no
// protocol line on stdout. Messages are matched as substrings, so most expected texts are only a
// message's start. The cases show that toolset names are case-sensitive, that --exclude-tools is
// checked as strictly as --tools, that a negative cap is refused, and that the valid tools are
// listed starting with qel_add_issue_labels.
TEST(ToolSelection, UnknownNamesAreUsageErrorsListingTheValidOnes) {
  MockPlatform mock;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string expected;
  } cases[] = {
      {{"--toolsets", "issues,nope"}, {}, "unknown toolset 'nope'; valid toolsets: all, none, builds, groups, issues, "
                                          "knowledge, logs, pulls, repos, workspaces"},
      {{"--tools", "qel_nope"}, {}, "unknown tool 'qel_nope'; valid tools: qel_add_issue_labels, "},
      {{"--exclude-tools", "qel_get_issue,get_pull"}, {}, "unknown tool 'get_pull'; valid tools: "},
      {{}, {{"QEL_TOOLSETS", "Issues"}}, "unknown toolset 'Issues'"},
      {{"--max-output-bytes", "-5"}, {}, "--max-output-bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ServerProcess server(with(mock, c.args, c.env));
    EXPECT_EQ(server.wait_exit(), 2);
    EXPECT_NE(server.stderr_text().find(c.expected), std::string::npos) << server.stderr_text();
    EXPECT_EQ(server.read_line(100), std::nullopt);
  }
}

TEST(ToolSelection, AnnotationsDescribeWhatEachToolDoes) {
  MockPlatform mock;
  // The handshake era's default listing is exactly what it always was.
  McpClient plain(ServerProcess::for_mock(mock));
  plain.initialize();
  std::string line = plain.request_raw("tools/list", "{}");
  // The 9 is the length of "result":, and pop_back drops the envelope's closing brace; this leaves
  // just the result object only while result is the envelope's last member and the line ends with
  // that brace.
  std::string result = line.substr(line.find(R"("result":)") + 9);
  result.pop_back();
  expect_listing_matches_snapshots(result);

  // In the handshake era this flag is what turns annotations on.
  McpClient annotated(with(mock, {"--tool-annotations"}));
  annotated.initialize();
  auto legacy = annotated.request("tools/list", "{}")["result"]["tools"];

  // The modern era needs no initialize: the protocol version and client capabilities travel in
  // each request's _meta. This server is started without the annotations flag, yet its listing
  // must carry them too.
  ServerProcess modern_server(ServerProcess::for_mock(mock));
  modern_server.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
  // If no line arrives, "{}" parses to an object whose tools value is null with size 0, so the
  // size assertion below fails rather than the parse throwing.
  auto modern = Json::parse(modern_server.read_line().value_or("{}"))["result"]["tools"];

  // Creating and starting are neither destructive nor idempotent, updating is idempotent only, and
  // merging, stopping, replacing, clearing, removing and deleting are both destructive and
  // idempotent.
  struct Case {
    const char* tool;
    const char* title;
    bool read_only, destructive, idempotent;
  } cases[] = {
      {"qel_get_issue", "Get issue", true, false, true},
      {"qel_query_knowledge_base", "Query knowledge base", true, false, true},
      {"qel_build_runner_download_log", "Download runner log", true, false, true},
      {"qel_create_issue", "Create issue", false, false, false},
      {"qel_start_build", "Start build", false, false, false},
      {"qel_update_issue", "Update issue", false, false, true},
      {"qel_merge_pull", "Merge pull request", false, true, true},
      {"qel_stop_build", "Stop build", false, true, true},
      {"qel_set_issue_labels", "Replace issue labels", false, true, true},
      {"qel_clear_issue_labels", "Clear issue labels", false, true, true},
      {"qel_remove_issue_label", "Remove issue label", false, true, true},
      {"qel_build_logs_delete", "Delete build logs", false, true, true},
      {"qel_delete_workspace", "Delete workspace", false, true, true},
  };
  // Both eras' listings must hold the whole default selection, every entry with a non-empty title
  // and openWorldHint true, and must agree with the table.
  for (const Json& listing : {legacy, modern}) {
    ASSERT_EQ(listing.size(), default_tool_count());
    for (const auto& entry : listing) {
      EXPECT_TRUE(entry.contains("annotations")) << entry["name"];
      EXPECT_FALSE(entry["annotations"]["title"].get<std::string>().empty());
      EXPECT_EQ(entry["annotations"]["openWorldHint"], true);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.tool);
      auto entry = std::find_if(listing.begin(), listing.end(), [&](const Json& e) { return e["name"] == c.tool; });
      ASSERT_NE(entry, listing.end());
      const Json& a = (*entry)["annotations"];
      EXPECT_EQ(a["title"], c.title);
      EXPECT_EQ(a["readOnlyHint"], c.read_only);
      EXPECT_EQ(a["destructiveHint"], c.destructive);
      EXPECT_EQ(a["idempotentHint"], c.idempotent);
    }
  }
  // Ties the annotations to read-only mode: as many tools claim readOnlyHint as that mode lists.
  std::size_t read_only = std::count_if(modern.begin(), modern.end(), [](const Json& e) {
    return e["annotations"]["readOnlyHint"] == true;
  });
  EXPECT_EQ(read_only, default_read_tool_count());
}

TEST(ToolSelection, HeadersNarrowTheOperatorsChoiceForOneRequest) {
  MockPlatform mock;
  mock.on_any({{.body = "{}"}});
  // The operator offers three toolsets; every header below can only narrow that offer.
  HttpServer server(mock, {"--toolsets", "issues,pulls,repos"});
  // Posts a tools/list with the extra headers appended after the base ones: by default in the
  // modern form the helpers build, otherwise in the handshake form with only a bearer token and no
  // params.
  auto list = [&](std::vector<std::pair<std::string, std::string>> extra, bool modern = true) {
    auto headers = modern ? qeltest::modern_headers("tools/list")
                          : HttpServer::Headers{{"Authorization", "Bearer t"}};
    for (auto& e : extra) headers.push_back(std::move(e));
    return server.post(modern ? qeltest::modern_body(1, "tools/list")
                              : R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                       headers);
  };
  // Expected counts come from the family sizes, so a tool added to a family does not break the
  // cases.
  const std::size_t offered = family_tool_count({"issues", "pulls", "repos"});
  const std::size_t issues = family_tool_count({"issues"});
  const std::size_t offered_read = family_tool_count({"issues", "pulls", "repos"}, true);
  // cacheScope is public only when no narrowing header is sent; any header, even X-MCP-Readonly
  // false, which changes nothing, makes it private. Headers intersect with the operator's offer:
  // builds is not offered, so builds,issues gives the issues tools alone, builds alone gives 0,
  // and naming qel_start_build in X-MCP-Tools adds nothing.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t count;
    std::string scope;
  } cases[] = {
      {{}, offered, "public"},
      {{{"X-MCP-Toolsets", "issues"}}, issues, "private"},
      {{{"X-MCP-Toolsets", "issues"}, {"X-MCP-Tools", "qel_get_pull"}}, issues + 1, "private"},
      {{{"X-MCP-Exclude-Tools", "qel_merge_pull"}}, offered - 1, "private"},
      {{{"X-MCP-Readonly", "true"}}, offered_read, "private"},
      {{{"X-MCP-Readonly", "false"}}, offered, "private"},
      // A header cannot bring back what the operator left out.
      {{{"X-MCP-Toolsets", "builds,issues"}}, issues, "private"},
      {{{"X-MCP-Tools", "qel_start_build"}}, offered, "private"},
      {{{"X-MCP-Toolsets", "builds"}}, 0, "private"},
  };
  for (const auto& c : cases) {
    // The trace names only a case's first header.
    SCOPED_TRACE(c.headers.empty() ? std::string("no header") : c.headers[0].first + ": " + c.headers[0].second);
    auto reply = list(c.headers);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto result = Json::parse(reply.body)["result"];
    EXPECT_EQ(result["tools"].size(), c.count);
    EXPECT_EQ(result["cacheScope"], c.scope);
  }
  // The handshake era honours the headers too, for listing and calling.
  EXPECT_EQ(Json::parse(list({{"X-MCP-Readonly", "true"}}, false).body)["result"]["tools"].size(), offered_read);
  // In the handshake form X-MCP-Readonly refuses a write at call time too, not only in the
  // listing.
  auto call = server.post(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"qel_create_issue","arguments":{"repo":"g/r","title":"t"}}})",
      {{"Authorization", "Bearer t"}, {"X-MCP-Readonly", "true"}});
  EXPECT_EQ(Json::parse(call.body)["error"]["message"], "tool not found");
  // A modern call that names a tool outside the offered toolsets in X-MCP-Tools is refused the
  // same way.
  auto widen = server.post(qeltest::modern_body(3, "tools/call", R"("name":"qel_start_build","arguments":{"repo":"g/r","branch":"main","event":"api"})"),
                           [] {
                             auto h = qeltest::modern_headers("tools/call", "qel_start_build");
                             h.emplace_back("X-MCP-Tools", "qel_start_build");
                             return h;
                           }());
  EXPECT_EQ(Json::parse(widen.body)["error"]["message"], "tool not found");
  // Neither refused call reached the platform, though the mock would have answered any request.
  EXPECT_TRUE(mock.requests().empty());

  // Unknown names and bad flags are refused with the valid names.
  for (auto header : std::vector<std::pair<std::string, std::string>>{
           {"X-MCP-Toolsets", "issues,nope"}, {"X-MCP-Tools", "qel_nope"}, {"X-MCP-Exclude-Tools", "x"},
           {"X-MCP-Readonly", "maybe"}}) {
    SCOPED_TRACE(header.first);
    auto reply = list({header});
    EXPECT_EQ(reply.status, 400);
    auto error = Json::parse(reply.body)["error"];
    EXPECT_EQ(error["code"], -32602);
    EXPECT_TRUE(error["message"].get<std::string>().find("valid") != std::string::npos ||
                header.first == "X-MCP-Readonly")
        << error["message"];
  }
}

TEST(ToolSelection, OutputCapCutsResultsAtACharacterBoundaryButNeverErrors) {
  MockPlatform mock;
  // 300 bytes of three-byte characters inside the description.
  std::string chinese;
  // Each pass appends one three-byte character, so a cut that keeps whole characters keeps a
  // multiple of 3 of these bytes.
  for (int i = 0; i < 100; ++i) chinese += "仓";
  mock.on("GET", "/g/r", {{.body = R"({"description":")" + chinese + R"("})"}});
  // An error is never cut: this 500-byte body exceeds the 150-byte cap yet must come back whole.
  mock.on("GET", "/g/gone", {{.status = 404, .body = std::string(500, 'x')}});
  mock.on("GET", "/g/small", {{.body = R"({"name":"r"})"}});
  // 138 bytes of result, but quotes written into the answer line take twice
  // their room and more: the cap counts the result, so it stays whole.
  std::string quotes;
  // Each pass appends a backslash and a quote, 2 bytes, so 120 bytes plus the 16-byte prefix and
  // the 2-byte closing make 138.
  for (int i = 0; i < 60; ++i) quotes += R"(\")";
  mock.on("GET", "/g/quotes", {{.body = R"({"description":")" + quotes + R"("})"}});
  McpClient client(with(mock, {"--max-output-bytes", "150"}));
  client.initialize();

  auto cut = client.call_tool("qel_get_repository", R"({"repo":"g/r"})");
  EXPECT_FALSE(cut.is_error);
  // The cap holds the kept text and the note together.
  EXPECT_LE(cut.text.size(), 150u);
  // The kept JSON holds no newline of its own, so the last one starts the note.
  auto note = cut.text.rfind('\n');
  ASSERT_NE(note, std::string::npos);
  std::string kept = cut.text.substr(0, note);
  EXPECT_TRUE(kept.starts_with(R"({"description":")"));
  // What is kept ends on a whole character and the note counts the rest.
  std::size_t full = std::string(R"({"description":")").size() + chinese.size() + 2;
  // Removing the 16-byte prefix leaves only character bytes, which must form whole three-byte
  // characters.
  EXPECT_EQ((kept.size() - 16) % 3, 0u);
  EXPECT_EQ(cut.text.substr(note), "\n[output truncated: " + std::to_string(full - kept.size()) +
                                        " more bytes not shown; narrow the arguments or fetch the rest page by page]");

  // A result under the cap comes back unchanged, with no note.
  EXPECT_EQ(client.call_tool("qel_get_repository", R"({"repo":"g/small"})").text, R"({"name":"r"})");
  auto whole = client.call_tool("qel_get_repository", R"({"repo":"g/quotes"})");
  EXPECT_EQ(whole.text.size(), 138u);
  EXPECT_EQ(whole.text, R"({"description":")" + quotes + R"("})");
  auto error = client.call_tool("qel_get_repository", R"({"repo":"g/gone"})");
  EXPECT_TRUE(error.is_error);
  EXPECT_EQ(error.text, std::string(500, 'x'));
}

}  // namespace
