// What the server offers besides tools, and in which era: the tables of
// resource templates and prompts, the capabilities and instructions that
// announce them, and the bridge that lets both call tools as a client would.
#include "mcp/offerings.hpp"

#include <algorithm>
#include <memory>

#include "json/write.hpp"
#include "mcp/identity.hpp"
#include "tools/tool.hpp"

namespace qel::mcp {

// Built once on first call and returned by reference. A row's `tools` must all be in a caller's
// selection for that template to be listed or read.
const std::vector<TemplateDef>& resource_templates() {
  static const std::vector<TemplateDef> table = {
      {ResourceKind::Repository, "qel://{+repo}", "repository", "Repository",
       "A repository's record, as qel_get_repository shows it. {repo} is the full path (group/sub/repo).",
       "application/json", {"qel_get_repository"}},
      {ResourceKind::Issue, "qel://{+repo}/issues/{number}", "issue", "Issue with comments",
       "An issue as qel_get_issue shows it, then its first 100 comments as qel_list_issue_comments shows them "
       "(the second contents item, URI ending in #comments).",
       "application/json", {"qel_get_issue", "qel_list_issue_comments"}},
      {ResourceKind::Pull, "qel://{+repo}/pulls/{number}", "pull", "Pull request with comments",
       "A pull request (refs, reviewers, statuses) as qel_get_pull shows it, then its first 100 comments as "
       "qel_list_pull_comments shows them (the second contents item, URI ending in #comments).",
       "application/json", {"qel_get_pull", "qel_list_pull_comments"}},
      {ResourceKind::Build, "qel://{+repo}/builds/{sn}", "build", "Build status",
       "A build's status with each pipeline's stages, as qel_get_build_status shows it.", "application/json",
       {"qel_get_build_status"}},
      {ResourceKind::BuildLog, "qel://{+repo}/builds/{sn}/log", "build-log", "Build log (last lines)",
       "The last 200 lines of each pipeline's runner log (at most 10 pipelines), as qel_read_build_log reads them "
       "with tail 200; one text item per pipeline, URI ending in #<pipeline id>.",
       "text/plain", {"qel_get_build_status", "qel_read_build_log"}},
  };
  return table;
}

const std::vector<PromptDef>& prompt_table() {
  static const std::vector<PromptDef> table = {
      {"triage-issues",
       "Triage open issues",
       "Triage the open issues of a repository: priority, labels, duplicates and what needs more information.",
       {{"repo", "Repository path (group/repo)", true, ValueKind::Repo}},
       {"qel_list_issues", "qel_get_issue", "qel_list_issue_labels"}},
      {"review-pull",
       "Review a pull request",
       "Review a pull request from its record (refs, reviewers, statuses) and its comments, embedded as resources.",
       {{"repo", "Repository path (group/repo)", true, ValueKind::Repo},
        {"number", "Pull request number", true, ValueKind::PullNumber}},
       {"qel_get_pull", "qel_list_pull_comments"}},
      {"explain-build-failure",
       "Explain a failed build",
       "Explain why a build failed: its status is embedded, and the failed stage's log lines are found with the "
       "log search.",
       {{"repo", "Repository path (group/repo)", true, ValueKind::Repo},
        {"sn", "Build number (sn)", true, ValueKind::BuildSn}},
       {"qel_get_build_status", "qel_search_build_log", "qel_read_build_log"}},
      {"summarize-activity",
       "Summarise recent activity",
       "Summarise what happened recently in a repository: issues, pull requests and builds.",
       {{"repo", "Repository path (group/repo)", true, ValueKind::Repo}},
       {"qel_list_issues", "qel_list_pulls", "qel_get_build_logs"}},
  };
  return table;
}

// An empty `names` gives true. A name not found in the tool table leaves `found` false, so the
// whole answer is false.
bool all_selected(const std::vector<std::string_view>& names, const tools::Selection& selection) {
  const auto& table = tools::all_tools();
  for (auto name : names) {
    bool found = false;
    // The scan does not stop at a match, so if a name appeared in several rows, the last row would
    // decide.
    for (std::size_t row = 0; row < table.size(); ++row) {
      if (table[row].name == name) found = selection.contains(row);
    }
    if (!found) return false;
  }
  return true;
}

const TemplateDef* find_template(std::string_view uri_template) {
  for (const auto& t : resource_templates()) {
    if (t.uri_template == uri_template) return &t;
    // The same template with the simple expansion, as a client may write it.
    std::string simple(t.uri_template);
    simple.replace(simple.find("{+repo}"), 7, "{repo}");
    if (simple == uri_template) return &t;
  }
  return nullptr;
}

std::string string_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The answer line is read in a fixed order. Unparseable JSON or a non-object result gives
// "unreadable tool answer" with -32603. An error object gives its message and code, or -32603 when
// the code is not an integer. Otherwise isError counts only when it is a true boolean, and only
// the first content item's text is kept.
ToolText tool_text(const Answer& answer) {
  auto parsed = json::parse(answer.line);
  if (!parsed || !parsed->is_object()) return {"unreadable tool answer", true, kInternalError};
  const json::Value& line = *parsed;
  if (auto error = line.find("error"); error != line.end() && error->is_object()) {
    auto code = error->find("code");
    return {string_member(*error, "message"), true,
            code != error->end() && code->is_number_integer() ? code->get<int>() : kInternalError};
  }
  auto result = line.find("result");
  if (result == line.end() || !result->is_object()) return {"unreadable tool answer", true, kInternalError};
  ToolText out;
  auto is_error = result->find("isError");
  out.is_error = is_error != result->end() && is_error->is_boolean() && is_error->get<bool>();
  auto content = result->find("content");
  if (content != result->end() && content->is_array() && !content->empty()) {
    out.text = string_member((*content)[0], "text");
  }
  return out;
}

// rpc_code 0 means the tool answered with an isError result rather than a JSON-RPC error. That
// case is sent as -32603 and marked tool_failed; a real JSON-RPC error keeps its own code.
Answer failed_read_answer(std::string_view id, Era era, const ToolText& failure) {
  int code = failure.rpc_code ? failure.rpc_code : kInternalError;
  Answer a{error_line(id, code, failure.text), era, code};
  a.tool_failed = failure.rpc_code == 0;
  return a;
}

std::string resource_not_found_line(std::string_view id, Era era, std::string_view uri, std::string_view reason) {
  std::string data = R"({"uri":)";
  json::write_string(data, uri);
  data += R"(,"reason":)";
  json::write_string(data, reason);
  data += '}';
  // The code comes from the era's rules, so the same lookup failure is numbered differently per
  // era. The data is {"uri":...,"reason":...} with both values string-escaped.
  return error_line(id, rules_of(era).resource_not_found_code, "Resource not found", data);
}

// error_code 0 stands for a successful result line.
Step answer_in(Era era, std::string line, int error_code) {
  Step s;
  s.kind = Step::Kind::Answer;
  s.answer = {std::move(line), era, error_code};
  return s;
}

Step error_in(Era era, const Message& m, int code, std::string_view text) {
  return answer_in(era, error_line(m.id, code, text), code);
}

Step invalid_params_in(Era era, const Message& m, std::string_view text) {
  return error_in(era, m, kInvalidParams, text);
}

Step method_not_found_in(Era era, const Message& m) {
  // The era's prefix is followed by the method name as the client sent it.
  return error_in(era, m, kMethodNotFound, std::string(rules_of(era).unknown_method_prefix) + m.method);
}

// E.g. members "\"prompts\":[]" become {"prompts":[]} in the handshake era. In the stateless era,
// modern_result adds resultType, the hints when `cache` is given, and the server info.
std::string era_result_line(std::string_view id, Era era, std::string_view members, const CacheHint* cache) {
  if (era == Era::Modern) return result_line(id, modern_result(members, cache));
  std::string body = "{";
  body += members;
  body += '}';
  return result_line(id, body);
}

// ---- the Protocol's side ------------------------------------------------------

bool Protocol::offers_resources(Era era) const { return era == Era::Modern || options_.legacy_resources; }

// Stateless clients always get prompts. Handshake clients get them only when the option enables
// them, as with resources above.
bool Protocol::offers_prompts(Era era) const { return era == Era::Modern || options_.legacy_prompts; }

// The server-wide scope is narrowed by the caller's; with no server scope, the caller's narrowing
// is used alone. With neither, the result is empty.
std::optional<rails::RepoScope> Protocol::scope_for(const Incoming& incoming) const {
  std::optional<rails::RepoScope> scope = options_.repos;
  if (incoming.narrowed_repos) {
    scope = scope ? scope->narrowed_by(*incoming.narrowed_repos) : *incoming.narrowed_repos;
  }
  return scope;
}

std::string Protocol::capabilities_json(Era era, const tools::Selection& selection) const {
  // A capability is declared only when at least one of its rows has all its tools selected.
  // "completions" is declared whenever either family is, e.g.
  // {"tools":{},"resources":{},"completions":{}}.
  bool resources = offers_resources(era) &&
                   std::any_of(resource_templates().begin(), resource_templates().end(),
                               [&](const TemplateDef& t) { return all_selected(t.tools, selection); });
  bool prompts = offers_prompts(era) && std::any_of(prompt_table().begin(), prompt_table().end(), [&](const PromptDef& p) {
                   return all_selected(p.tools, selection);
                 });
  std::string out = R"({"tools":{})";
  if (resources) out += R"(,"resources":{})";
  if (prompts) out += R"(,"prompts":{})";
  if (resources || prompts) out += R"(,"completions":{})";
  out += '}';
  return out;
}

std::string Protocol::instructions_for(Era era, const Incoming& incoming) const {
  std::string text(ServerIdentity::instructions);
  // The handshake answer of a tools-only server stays as it always was.
  if (era == Era::Legacy && !options_.legacy_resources && !options_.legacy_prompts) return text;
  const tools::Selection selection = selection_for(incoming);
  // Computed once per process: the selection chosen with no options, or every tool when that
  // choice fails.
  static const tools::Selection usual = [] {
    auto chosen = tools::select_tools({});
    return chosen ? *chosen : tools::Selection::all();
  }();
  // True only when the selection lacks a tool of the usual set; extra tools beyond it do not count
  // as fewer.
  bool fewer = (usual & selection) != usual;
  bool writes = false;
  // Any selected tool whose effect is not Read makes `writes` true.
  for (std::size_t row = 0; row < tools::all_tools().size(); ++row) {
    writes = writes || (selection.contains(row) && tools::all_tools()[row].effect != tools::Effect::Read);
  }
  auto scope = scope_for(incoming);
  // With no tools missing and no repository scope, the stock instructions are returned unchanged.
  if (!fewer && !scope) return text;
  std::string sentence = " On this server";
  // E.g. " On this server only 12 of the 40 tools are offered, all of them read-only, and only
  // repositories within <scope> can be named; resources and prompts follow the same limits."
  if (fewer) {
    sentence += " only " + std::to_string(tools::count(selection)) + " of the " +
                std::to_string(tools::all_tools().size()) + " tools are offered" +
                (writes ? "" : ", all of them read-only");
  }
  if (scope) sentence += std::string(fewer ? ", and" : "") + " only repositories within " + scope->describe() +
                         " can be named";
  sentence += "; resources and prompts follow the same limits.";
  return text + sentence;
}

ToolRunMaker Protocol::run_maker(const Message& origin, const Incoming& incoming, Era era,
                                 const tools::Selection& selection, const LegacyConnection& connection) const {
  // Copies of what a tools/call of this request would see: the request may
  // be long gone from the transport's hands when a run is made.
  struct Snapshot {
    Message origin;
    std::optional<rails::RepoScope> repos;
    std::optional<std::string> traceparent;
    // Only this member is kept as a pointer rather than copied, so its target must outlive every
    // run made.
    const ClientRequests* client_requests;
    Era era;
    tools::Selection selection;
    LegacyConnection connection;
  };
  // Held in a const shared_ptr so every copy of the returned maker and every run share one
  // snapshot.
  auto snap = std::make_shared<const Snapshot>(
      Snapshot{origin, incoming.narrowed_repos ? std::optional(*incoming.narrowed_repos) : std::nullopt,
               incoming.traceparent ? std::optional<std::string>(*incoming.traceparent) : std::nullopt,
               incoming.client_requests, era, selection, connection});
  // Captures `this`, so the Protocol must outlive the maker.
  return [this, snap](std::string_view tool, json::Value arguments) -> ToolRun {
    Message call;
    call.kind = Message::Kind::Request;
    call.id = snap->origin.id;
    call.method = "tools/call";
    call.params = json::Value::object();
    call.params["name"] = std::string(tool);
    call.params["arguments"] = std::move(arguments);
    // The origin's _meta is forwarded so the tool call passes the same envelope checks and sees
    // any progress token.
    if (const json::Value* meta = snap->origin.param("_meta")) call.params["_meta"] = *meta;
    // Points into the snapshot, which the lambda keeps alive for the duration of the call.
    Incoming in{.narrowed_repos = snap->repos ? &*snap->repos : nullptr,
                .traceparent = snap->traceparent ? std::optional<std::string_view>(*snap->traceparent) : std::nullopt,
                .client_requests = snap->client_requests};
    Step step = tool_call(call, in, snap->era, snap->selection, snap->connection);
    // tool_call may answer at once, e.g. for an unknown or unselected tool. That answer is wrapped
    // as a run that ignores the API client, so callers treat both cases alike.
    if (step.kind == Step::Kind::Run) return std::move(step.run);
    return [answer = std::move(step.answer)](const api::ApiClient&) { return answer; };
  };
}

}  // namespace qel::mcp
