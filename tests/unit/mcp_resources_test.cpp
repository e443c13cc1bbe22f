// Resource templates, completion and prompts in the protocol core, in
// process: how qel:// URIs are read, what each era and selection offers,
// and the refusals that are settled before anything could be sent. Reads,
// completions and prompts that reach the platform are in
// e2e/resources_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"
#include "mcp/resource_uri.hpp"
#include "tool_table.hpp"

namespace {

using nlohmann::json;
using qel::mcp::Era;
using qel::mcp::LegacyConnection;
using qel::mcp::Protocol;
using qel::mcp::ProtocolOptions;
using qel::mcp::ResourceKind;
using qel::mcp::Step;
using Kind = qel::mcp::Step::Kind;

// Unlike the envelope of the protocol tests, this one carries no client info. The requests below
// still expect results with it.
constexpr const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";
// Kept identical to the server's text: the instructions test compares this plus an appended
// sentence for equality.
constexpr const char* kInstructions =
    "QEL MCP Server — 在命令行中通过 MCP 协议管理 QEL 平台资源（Issue / PR / 仓库 / 构建等）";

// A legacy request gets its `params` exactly as given, so an empty string yields `"params":{}`. A
// modern request gets `_meta` appended after the caller's members, or alone when there are none.
// Every request has id 1.
std::string request(Era era, std::string_view method, std::string_view params = "") {
  std::string members(params);
  if (era == Era::Modern) members = members.empty() ? std::string(kMeta) : members + "," + kMeta;
  return R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + R"(","params":{)" + members + "}}";
}

// Every call uses a fresh connection already marked initialized, so legacy methods are answered
// without a handshake and nothing carries over between calls. `narrowed` and `narrowed_tools`
// stand for narrowing that arrives with a single request; null means none.
Step handle(const Protocol& protocol, const std::string& line, const qel::rails::RepoScope* narrowed = nullptr,
            const qel::tools::Selection* narrowed_tools = nullptr) {
  LegacyConnection connection;
  connection.initialized = true;
  auto message = qel::mcp::parse_message(line);
  return protocol.handle({.message = message ? &*message : nullptr,
                          .raw = line,
                          .narrowed_tools = narrowed_tools,
                          .narrowed_repos = narrowed},
                         connection);
}

json result_of(const Step& step) {
  // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
  // returns `json`. A non-answer is still reported before parsing.
  EXPECT_EQ(step.kind, Kind::Answer);
  return json::parse(step.answer.line)["result"];
}

qel::tools::Selection selection(std::vector<std::string> toolsets, bool read_only = false) {
  // Dereferences the selection unchecked, so every toolset name passed must be one `select_tools`
  // accepts. An empty list gives the default selection.
  return *qel::tools::select_tools({.toolsets = std::move(toolsets), .read_only = read_only});
}

// Resources and prompts in the handshake era are switched on here by default, so most tests see
// them in both eras.
ProtocolOptions options(qel::tools::Selection tools, bool resources = true, bool prompts = true) {
  ProtocolOptions o;
  o.tools = tools;
  o.legacy_resources = resources;
  o.legacy_prompts = prompts;
  return o;
}

// A URI is read from the end. A trailing `issues/N`, `pulls/N`, `builds/SN` or `builds/SN/log`
// picks the kind, and everything before it is the repository path of at least two segments. Each
// row is either refused, with a reason that must contain the given text, or read into kind, repo,
// number and build sn.
TEST(ResourceUri, ReadsFromTheEndAndRefusesWhatIsAmbiguous) {
  struct Case {
    const char* uri;
    // Matched as a substring of the error, so the server may add context around it.
    const char* refused;  // part of the reason; nullptr when the URI is read
    // Defaults that refused rows never reach, and that Repository rows rely on for number 0 and an
    // empty sn.
    ResourceKind kind = ResourceKind::Repository;
    const char* repo = "";
    std::int64_t number = 0;
    const char* sn = "";
  } cases[] = {
      {"qel://g/r", nullptr, ResourceKind::Repository, "g/r"},
      {"qel://g/sub/deeper/r", nullptr, ResourceKind::Repository, "g/sub/deeper/r"},
      {"QEL://g/r", nullptr, ResourceKind::Repository, "g/r"},
      {"qel://g/sub/r/issues/12", nullptr, ResourceKind::Issue, "g/sub/r", 12},
      {"qel://g/r/pulls/3", nullptr, ResourceKind::Pull, "g/r", 3},
      {"qel://g/r/builds/cnb-1x2-9", nullptr, ResourceKind::Build, "g/r", 0, "cnb-1x2-9"},
      {"qel://g/a/b/builds/cnb.7_x/log", nullptr, ResourceKind::BuildLog, "g/a/b", 0, "cnb.7_x"},
      // Escapes are decoded per segment: names with spaces or other scripts.
      {"qel://g/my%20repo", nullptr, ResourceKind::Repository, "g/my repo"},
      {"qel://%E7%BB%84/r/issues/1", nullptr, ResourceKind::Issue, "组/r", 1},
      {"qel://组/仓库", nullptr, ResourceKind::Repository, "组/仓库"},
      // A repository named `log` is no build log.
      {"qel://g/log", nullptr, ResourceKind::Repository, "g/log"},
      {"qel://g/r/log", nullptr, ResourceKind::Repository, "g/r/log"},

      {"https://g/r", "not a qel:// URI"},
      {"qel:/g/r", "not a qel:// URI"},
      {"qel://g", "at least two segments"},
      {"qel://", "empty path segment"},
      {"qel://g/r/", "empty path segment"},
      {"qel://g//r", "empty path segment"},
      {"qel://g/./r", "dot segment"},
      {"qel://g/../r", "dot segment"},
      {"qel://g/%2E%2E/r", "dot segment"},
      {"qel://g/r/issues/1/..", "dot segment"},
      {"qel://g%2Fr/x", "encoded slash"},
      {"qel://g/r%5Cx", "encoded slash"},
      {"qel://g/r%00", "control character"},
      {"qel://g/r%", "bad percent escape"},
      {"qel://g/r%zz", "bad percent escape"},
      {"qel://g/r%FF", "not UTF-8"},
      {"qel://g/r?x=1", "query or fragment"},
      {"qel://g/r/issues/1#comments", "query or fragment"},
      {"qel://g/my repo", "must be percent-encoded"},
      {"qel://user@g/r", "first segment"},
      {"qel://g:80/r", "first segment"},
      // The reserved words name kinds; inside a repository path they would
      // make a second reading possible.
      {"qel://g/issues/5", "at least two segments"},
      {"qel://a/issues/b/pulls/3", "inside the repository path"},
      {"qel://g/r/issues", "inside the repository path"},
      {"qel://g/r/%69ssues/5", "inside the repository path"},
      {"qel://g/r/builds/7/log/x", "inside the repository path"},
      {"qel://g/r/issues/05", "not a number"},
      {"qel://g/r/issues/0", "not a number"},
      {"qel://g/r/issues/-1", "not a number"},
      {"qel://g/r/pulls/1x", "not a number"},
      {"qel://g/r/issues/99999999999999999999", "not a number"},
      {"qel://g/r/builds/a%20b", "not a build number"},
      {"qel://g/r/builds/a+b/log", "not a build number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto ref = qel::mcp::parse_resource_uri(c.uri);
    if (c.refused) {
      ASSERT_FALSE(ref);
      // `find` rather than equality: only the named part of the reason is pinned.
      EXPECT_NE(ref.error().find(c.refused), std::string::npos) << ref.error();
      continue;
    }
    ASSERT_TRUE(ref) << ref.error();
    EXPECT_EQ(ref->kind, c.kind);
    EXPECT_EQ(ref->repo, c.repo);
    EXPECT_EQ(ref->number, c.number);
    EXPECT_EQ(ref->sn, c.sn);
    // What the server writes for it reads back the same.
    auto again = qel::mcp::parse_resource_uri(qel::mcp::resource_uri(*ref));
    ASSERT_TRUE(again) << qel::mcp::resource_uri(*ref);
    EXPECT_EQ(again->repo, ref->repo);
    EXPECT_EQ(again->kind, ref->kind);
  }
}

// In the handshake era the capabilities follow the two options, and completions appears when
// either is on. The stateless era's discover always lists all four, whatever the options.
TEST(McpResources, CapabilitiesFollowTheOptionsInTheHandshakeEraAndAreAlwaysThereInTheStatelessOne) {
  const auto usual = selection({});
  struct Case {
    bool resources, prompts;
    const char* legacy_capabilities;
  } cases[] = {
      {false, false, R"({"tools":{}})"},
      {true, false, R"({"tools":{},"resources":{},"completions":{}})"},
      {false, true, R"({"tools":{},"prompts":{},"completions":{}})"},
      {true, true, R"({"tools":{},"resources":{},"prompts":{},"completions":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.legacy_capabilities));
    const Protocol protocol(options(usual, c.resources, c.prompts));
    LegacyConnection fresh;
    std::string init =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})";
    auto message = qel::mcp::parse_message(init);
    // Called directly on a fresh connection instead of through `handle()`, whose connection is
    // already marked initialized.
    Step step = protocol.handle({.message = &*message, .raw = init}, fresh);
    auto result = json::parse(step.answer.line)["result"];
    EXPECT_EQ(result["capabilities"], json::parse(c.legacy_capabilities));
    // Written in this order: tools first, as a tools-only server writes it.
    EXPECT_NE(step.answer.line.find(std::string(R"("capabilities":)") + c.legacy_capabilities), std::string::npos);
    EXPECT_EQ(result["instructions"], kInstructions);  // nothing narrowed
    auto discover = result_of(handle(protocol, request(Era::Modern, "server/discover")));
    EXPECT_EQ(discover["capabilities"], json::parse(R"({"tools":{},"resources":{},"prompts":{},"completions":{}})"));
  }
  // Without the options the handshake era keeps its fixed answers.
  const Protocol plain(options(usual, false, false));
  EXPECT_EQ(handle(plain, request(Era::Legacy, "resources/templates/list")).answer.line,
            R"({"jsonrpc":"2.0","id":1,"result":{"resourceTemplates":[]}})");
  EXPECT_EQ(handle(plain, request(Era::Legacy, "resources/read", R"("uri":"qel://g/r")")).answer.line,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"resources/read"}})");
  EXPECT_EQ(handle(plain, request(Era::Legacy, "prompts/get", R"("name":"triage-issues")")).answer.line,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"prompts/get"}})");
}

// Templates and prompts follow the selected toolsets. Both eras must list the same names in the
// same order. Read-only changes nothing here, since every template and prompt only reads. Discover
// drops resources when no template is left, prompts when no prompt is left, and completions only
// when both are gone: builds alone keeps resources and completions, while workspaces alone keeps
// only tools.
TEST(McpResources, TemplatesAndPromptsAreOfferedWhereTheirToolsAre) {
  struct Case {
    std::vector<std::string> toolsets;
    bool read_only;
    std::vector<std::string> templates, prompts;
    const char* capabilities;
  } cases[] = {
      // The usual families: the log tools are opt-in, and with them the log
      // template and the prompt that searches logs.
      {{}, false, {"repository", "issue", "pull", "build"}, {"triage-issues", "review-pull", "summarize-activity"},
       R"({"tools":{},"resources":{},"prompts":{},"completions":{}})"},
      {{"all"}, false, {"repository", "issue", "pull", "build", "build-log"},
       {"triage-issues", "review-pull", "explain-build-failure", "summarize-activity"},
       R"({"tools":{},"resources":{},"prompts":{},"completions":{}})"},
      // Every template and prompt only reads.
      {{"all"}, true, {"repository", "issue", "pull", "build", "build-log"},
       {"triage-issues", "review-pull", "explain-build-failure", "summarize-activity"},
       R"({"tools":{},"resources":{},"prompts":{},"completions":{}})"},
      {{"issues"}, false, {"issue"}, {"triage-issues"}, R"({"tools":{},"resources":{},"prompts":{},"completions":{}})"},
      {{"builds", "logs"}, false, {"build", "build-log"}, {"explain-build-failure"},
       R"({"tools":{},"resources":{},"prompts":{},"completions":{}})"},
      {{"builds"}, false, {"build"}, {}, R"({"tools":{},"resources":{},"completions":{}})"},
      {{"workspaces"}, false, {}, {}, R"({"tools":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.toolsets) + (c.read_only ? " read-only" : ""));
    const Protocol protocol(options(selection(c.toolsets, c.read_only)));
    for (Era era : {Era::Legacy, Era::Modern}) {
      std::vector<std::string> templates, prompts;
      const json listed_templates = result_of(handle(protocol, request(era, "resources/templates/list")));
      for (const auto& t : listed_templates["resourceTemplates"]) templates.push_back(t["name"]);
      const json listed_prompts = result_of(handle(protocol, request(era, "prompts/list")));
      for (const auto& p : listed_prompts["prompts"]) prompts.push_back(p["name"]);
      EXPECT_EQ(templates, c.templates);
      EXPECT_EQ(prompts, c.prompts);
    }
    EXPECT_EQ(result_of(handle(protocol, request(Era::Modern, "server/discover")))["capabilities"],
              json::parse(c.capabilities));
    // A hidden template cannot be read, a hidden prompt not got.
    if (std::find(c.templates.begin(), c.templates.end(), "pull") == c.templates.end()) {
      Step read = handle(protocol, request(Era::Modern, "resources/read", R"("uri":"qel://g/r/pulls/1")"));
      EXPECT_EQ(read.kind, Kind::Answer);
      EXPECT_EQ(read.answer.error_code, qel::mcp::kInvalidParams);
    }
    if (std::find(c.prompts.begin(), c.prompts.end(), "review-pull") == c.prompts.end()) {
      Step get = handle(protocol, request(Era::Modern, "prompts/get",
                                          R"("name":"review-pull","arguments":{"repo":"g/r","number":"1"})"));
      // A hidden prompt gets the same message as a name that never existed, so a narrowed server
      // does not reveal its other prompts.
      EXPECT_EQ(get.answer.line.find(R"("message":"unknown prompt: review-pull")") != std::string::npos, true)
          << get.answer.line;
    }
  }
}

// With every toolset selected, both eras list identical templates. The issue entry is pinned
// whole; its `{+repo}` is URI Template reserved expansion, which lets the slashes of a repository
// path through unescaped.
TEST(McpResources, EveryListAndTheTemplateEntriesInBothEras) {
  const Protocol protocol(options(selection({"all"})));
  auto legacy = json::parse(handle(protocol, request(Era::Legacy, "resources/templates/list")).answer.line);
  auto modern = result_of(handle(protocol, request(Era::Modern, "resources/templates/list")));
  EXPECT_EQ(legacy["result"]["resourceTemplates"], modern["resourceTemplates"]);
  EXPECT_EQ(legacy["result"]["resourceTemplates"][1],
            json::parse(R"({"description":"An issue as qel_get_issue shows it, then its first 100 comments as )"
            R"(qel_list_issue_comments shows them (the second contents item, URI ending in #comments).",)"
            R"("mimeType":"application/json","name":"issue","title":"Issue with comments",)"
            R"("uriTemplate":"qel://{+repo}/issues/{number}"})"));
  // Legacy results carry no caching hints; only the stateless lists below do.
  EXPECT_FALSE(legacy["result"].contains("ttlMs"));
  // The stateless revision's lists carry caching hints: public, unless the
  // caller's own headers narrowed what it sees.
  for (const char* method : {"resources/templates/list", "resources/list", "prompts/list"}) {
    SCOPED_TRACE(method);
    auto result = result_of(handle(protocol, request(Era::Modern, method)));
    EXPECT_EQ(result["resultType"], "complete");
    EXPECT_EQ(result["ttlMs"], 3600000);
    EXPECT_EQ(result["cacheScope"], "public");
    EXPECT_EQ(result["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "qelkit-mcp");
  }
  const auto narrowed = selection({"issues"});
  // A selection that arrives with the request makes the list depend on the caller, so the scope
  // drops to private.
  EXPECT_EQ(result_of(handle(protocol, request(Era::Modern, "prompts/list"), nullptr, &narrowed))["cacheScope"],
            "private");
  // resources/list is empty in both eras (see resources.cpp).
  EXPECT_EQ(handle(protocol, request(Era::Legacy, "resources/list")).answer.line,
            R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})");
  EXPECT_EQ(result_of(handle(protocol, request(Era::Modern, "resources/list")))["resources"], json::array());
}

TEST(McpResources, UnreadableAndOutOfScopeUrisAreTheErasNotFoundWithNothingSent) {
  ProtocolOptions o = options(selection({"all"}));
  o.repos = *qel::rails::RepoScope::parse("g/*");
  const Protocol protocol(o);
  auto header_scope = *qel::rails::RepoScope::parse("g/r");
  struct Case {
    const char* uri;
    const char* reason;
    bool narrowed = false;
  } cases[] = {
      {"qel://g/../r", "dot segment"},
      {"qel://h/r/issues/1", "outside the repository scope of this server (g/*); nothing was sent"},
      {"qel://g/other/pulls/2", "outside the repository scope of this server (g/* and g/r)", true},
      {"file:///etc/passwd", "not a qel:// URI"},
  };
  for (const auto& c : cases) {
    for (Era era : {Era::Legacy, Era::Modern}) {
      SCOPED_TRACE(std::string(c.uri) + (era == Era::Modern ? " modern" : " legacy"));
      Step step = handle(protocol, request(era, "resources/read", std::string(R"("uri":")") + c.uri + "\""),
                         c.narrowed ? &header_scope : nullptr);
      // An answer, not a run: nothing reaches the platform.
      ASSERT_EQ(step.kind, Kind::Answer);
      auto error = json::parse(step.answer.line)["error"];
      EXPECT_EQ(error["code"], era == Era::Modern ? -32602 : -32002);
      EXPECT_EQ(error["message"], "Resource not found");
      EXPECT_EQ(error["data"]["uri"], c.uri);
      EXPECT_NE(error["data"]["reason"].get<std::string>().find(c.reason), std::string::npos) << error.dump();
    }
  }
  // Inside the scope the read is a run (it goes to the platform).
  EXPECT_EQ(handle(protocol, request(Era::Modern, "resources/read", R"("uri":"qel://g/r/issues/1")")).kind, Kind::Run);
}

TEST(McpResources, PromptAndCompletionRefusalsAreSettledBeforeAnyRequest) {
  ProtocolOptions o = options(selection({}));
  o.repos = *qel::rails::RepoScope::parse("g/*");
  const Protocol protocol(o);
  struct Case {
    const char* method;
    const char* params;
    const char* answer;  // part of the answer line
  } cases[] = {
      {"prompts/get", R"("name":"nope")", R"("code":-32602,"message":"unknown prompt: nope")"},
      {"prompts/get", R"("name":"review-pull","arguments":{"repo":"g/r"})",
       R"("message":"missing required argument `number`")"},
      {"prompts/get", R"("name":"review-pull","arguments":{"repo":"g/r","number":"x"})", R"(is not a number)"},
      {"prompts/get", R"("name":"triage-issues","arguments":{"repo":"g/../r"})", R"(dot segment)"},
      {"prompts/get", R"("name":"triage-issues","arguments":{"repo":"g//r"})", R"(empty path segment)"},
      {"prompts/get", R"("name":"triage-issues","arguments":{"repo":"g"})", R"(at least two segments)"},
      {"prompts/get", R"("name":"triage-issues","arguments":{"repo":"h/r"})",
       R"(repository 'h/r' is outside the repository scope of this server (g/*); nothing was sent)"},
      {"completion/complete", R"("ref":{"type":"ref/resource","uri":"qel://{+repo}/wiki"},"argument":{"name":"repo","value":""})",
       R"("message":"unknown resource template: qel://{+repo}/wiki")"},
      {"completion/complete", R"("ref":{"type":"ref/prompt","name":"triage-issues"},"argument":{"name":"label","value":""})",
       R"("message":"the prompt has no argument 'label'")"},
      {"completion/complete", R"("ref":{"type":"ref/link"},"argument":{"name":"repo","value":""})",
       R"("message":"unknown reference type: ref/link")"},
      {"completion/complete", R"("ref":{"type":"ref/prompt","name":"triage-issues"})", R"("code":-32602)"},
      // Members of the wrong type are refused, not trusted.
      {"completion/complete", R"("ref":{"type":5,"uri":[]},"argument":{"name":{},"value":""})",
       R"("message":"unknown reference type: ")"},
      {"completion/complete",
       R"("ref":{"type":"ref/resource","uri":"qel://{+repo}/pulls/{number}"},"argument":{"name":"number","value":""},"context":{"arguments":{"repo":7}})",
       R"("completion":{"values":[],"total":0,"hasMore":false})"},
      // A number completes within a repository: without one, or outside
      // the scope, there is nothing to ask the platform.
      {"completion/complete",
       R"("ref":{"type":"ref/resource","uri":"qel://{repo}/issues/{number}"},"argument":{"name":"number","value":"1"})",
       R"("completion":{"values":[],"total":0,"hasMore":false})"},
      {"completion/complete",
       R"("ref":{"type":"ref/prompt","name":"review-pull"},"argument":{"name":"number","value":""},"context":{"arguments":{"repo":"h/r"}})",
       R"("completion":{"values":[],"total":0,"hasMore":false})"},
  };
  for (const auto& c : cases) {
    for (Era era : {Era::Legacy, Era::Modern}) {
      SCOPED_TRACE(std::string(c.method) + " " + c.params);
      Step step = handle(protocol, request(era, c.method, c.params));
      ASSERT_EQ(step.kind, Kind::Answer);
      EXPECT_NE(step.answer.line.find(c.answer), std::string::npos) << step.answer.line;
    }
  }
  // A prompt argument is plain text: a name with a space is taken as it is.
  const Protocol unscoped(options(selection({})));
  Step spaced = handle(unscoped, request(Era::Modern, "prompts/get", R"("name":"triage-issues","arguments":{"repo":"g/my repo"})"));
  EXPECT_NE(spaced.answer.line.find("repository g/my repo."), std::string::npos) << spaced.answer.line;
  // A prompt that only asks the model to call tools reads nothing itself.
  Step triage = handle(protocol, request(Era::Modern, "prompts/get", R"("name":"triage-issues","arguments":{"repo":"g/r"})"));
  ASSERT_EQ(triage.kind, Kind::Answer);
  auto result = json::parse(triage.answer.line)["result"];
  EXPECT_EQ(result["resultType"], "complete");
  EXPECT_FALSE(result.contains("ttlMs"));
  EXPECT_EQ(result["messages"][0]["role"], "user");
  EXPECT_NE(result["messages"][0]["content"]["text"].get<std::string>().find(
                R"(Call qel_list_issues with {"repo":"g/r","state":"open")"),
            std::string::npos);
}

// The usual instructions gain one sentence when read-only, a narrower toolset or a repository
// scope limits what is offered. When both tools and repos are limited, both go in the same
// sentence. Selecting "all" offers more than the default, so nothing is added.
TEST(McpResources, InstructionsGainOneSentenceWhenOptionsNarrowWhatIsOffered) {
  // "N of the M": N offered of every tool the table holds.
  auto of_every = [](std::size_t offered) {
    // For example, 12 offered from a table of 40 gives "12 of the 40". The whole table is the
    // base, not the default selection.
    return std::to_string(offered) + " of the " + std::to_string(qeltest::every_tool_count());
  };
  struct Case {
    std::vector<std::string> toolsets;
    bool read_only;
    const char* scope;
    std::string sentence;  // appended to the usual text; "" for none
  } cases[] = {
      {{}, false, nullptr, ""},
      {{"all"}, false, nullptr, ""},  // more than usual narrows nothing
      {{}, true, nullptr, " On this server only " + of_every(qeltest::default_read_tool_count()) +
                              " tools are offered, all of them read-only; resources and prompts follow the same "
                              "limits."},
      {{"issues"}, false, nullptr, " On this server only " + of_every(qeltest::family_tool_count({"issues"})) +
                                       " tools are offered; resources and prompts follow the same limits."},
      {{}, false, "g/*", " On this server only repositories within g/* can be named; resources and prompts follow "
                         "the same limits."},
      {{"issues"}, true, "g/r", " On this server only " + of_every(qeltest::family_tool_count({"issues"}, true)) +
                                    " tools are offered, all of them read-only, and only repositories within g/r can "
                                    "be named; resources and prompts follow the same limits."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    ProtocolOptions o = options(selection(c.toolsets, c.read_only));
    if (c.scope) o.repos = *qel::rails::RepoScope::parse(c.scope);
    const Protocol protocol(o);
    // The stateless era always gets the sentence, since resources and prompts are always offered
    // there.
    EXPECT_EQ(result_of(handle(protocol, request(Era::Modern, "server/discover")))["instructions"],
              std::string(kInstructions) + c.sentence);
    // The handshake era says the same once resources or prompts are on...
    LegacyConnection fresh;
    std::string init = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
    auto message = qel::mcp::parse_message(init);
    EXPECT_EQ(json::parse(protocol.handle({.message = &*message, .raw = init}, fresh).answer.line)["result"]
                  ["instructions"],
              std::string(kInstructions) + c.sentence);
    // ... and keeps its text as it always was without them.
    o.legacy_resources = o.legacy_prompts = false;
    const Protocol tools_only(o);
    LegacyConnection other;
    EXPECT_EQ(json::parse(tools_only.handle({.message = &*message, .raw = init}, other).answer.line)["result"]
                  ["instructions"],
              kInstructions);
  }
}

}  // namespace
