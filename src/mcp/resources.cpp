// resources/list, resources/templates/list and resources/read. A read runs
// the tools that show the same thing (see offerings.cpp) through the path
// of a tools/call, so its contents are byte for byte what those tools
// answer, under the same guard rails and rendering.
#include <algorithm>

#include "json/write.hpp"
#include "mcp/offerings.hpp"

namespace qel::mcp {
namespace {

// How long a client may keep what a read gave: issues, pull requests and
// builds move, but a host attaching them as context need not refetch within
// a minute.
constexpr long kReadTtlMs = 60'000;
constexpr std::size_t kMaxLogPipelines = 10;
constexpr int kLogTail = 200;

std::string contents_item(std::string_view uri, std::string_view mime_type, std::string_view text) {
  std::string out = R"({"uri":)";
  json::write_string(out, uri);
  out += R"(,"mimeType":)";
  json::write_string(out, mime_type);
  out += R"(,"text":)";
  json::write_string(out, text);
  out += '}';
  return out;
}

json::Value args_of(const ResourceRef& ref) {
  json::Value args = json::Value::object();
  args["repo"] = ref.repo;
  if (ref.kind == ResourceKind::Issue || ref.kind == ResourceKind::Pull) args["number"] = ref.number;
  if (ref.kind == ResourceKind::Build || ref.kind == ResourceKind::BuildLog) args["sn"] = ref.sn;
  return args;
}

// The pipeline ids of a build status as qel_get_build_status shows it.
std::vector<std::string> pipelines_of(std::string_view status_json) {
  std::vector<std::string> ids;
  auto parsed = json::parse(status_json);
  if (!parsed || !parsed->is_object()) return ids;
  auto pipelines = parsed->find("pipelinesStatus");
  if (pipelines == parsed->end() || !pipelines->is_object()) return ids;
  for (auto it = pipelines->begin(); it != pipelines->end(); ++it) {
    if (json::is_duplicate_marker(it.key())) continue;
    std::string id = string_member(*it, "id");
    if (id.empty()) id = it.key();
    ids.push_back(std::move(id));
  }
  return ids;
}

// A log window as qel_read_build_log answers it, as plain text: a line
// saying which lines these are, then the lines.
std::string window_text(std::string_view pipeline_id, std::string_view window_json) {
  auto parsed = json::parse(window_json);
  // A window cut to the output limit is no longer JSON: it is shown as it is.
  if (!parsed || !parsed->is_object()) return std::string(window_json);
  const json::Value& w = *parsed;
  std::int64_t first =
      w.contains("first_line") && w["first_line"].is_number_integer() ? w["first_line"].get<std::int64_t>() : 0;
  const json::Value empty = json::Value::array();
  const json::Value& lines = w.contains("lines") && w["lines"].is_array() ? w["lines"] : empty;
  std::string out = "# pipeline " + std::string(pipeline_id) + ": ";
  if (lines.empty()) {
    out += "no lines\n";
    return out;
  }
  out += "lines " + std::to_string(first) + "-" + std::to_string(first + std::int64_t(lines.size()) - 1);
  if (w.contains("total_lines") && w["total_lines"].is_number_integer()) {
    out += " of " + std::to_string(w["total_lines"].get<std::int64_t>());
  }
  out += '\n';
  for (const auto& line : lines) {
    if (line.is_string()) out += line.get_ref<const std::string&>();
    out += '\n';
  }
  return out;
}

std::string template_entry(const TemplateDef& t) {
  std::string out = R"({"uriTemplate":)";
  json::write_string(out, t.uri_template);
  out += R"(,"name":)";
  json::write_string(out, t.name);
  out += R"(,"title":)";
  json::write_string(out, t.title);
  out += R"(,"description":)";
  json::write_string(out, t.description);
  out += R"(,"mimeType":)";
  json::write_string(out, t.mime_type);
  out += '}';
  return out;
}

}  // namespace

ResourceContents read_resource(const ResourceRef& ref, const std::string& uri, const ToolRunMaker& make_run,
                               const api::ApiClient& api) {
  ResourceContents out;
  auto run = [&](std::string_view tool, json::Value args) -> std::optional<ToolText> {
    ToolText answer = tool_text(make_run(tool, std::move(args))(api));
    if (answer.is_error) {
      out.failure = std::move(answer);
      return std::nullopt;
    }
    return answer;
  };
  auto with_comments = [&](std::string_view record_tool, std::string_view comments_tool) {
    auto record = run(record_tool, args_of(ref));
    if (!record) return;
    json::Value args = args_of(ref);
    args["page_size"] = 100;
    auto comments = run(comments_tool, std::move(args));
    if (!comments) return;
    out.items.push_back(contents_item(uri, "application/json", record->text));
    out.items.push_back(contents_item(uri + "#comments", "application/json", comments->text));
  };
  switch (ref.kind) {
    case ResourceKind::Repository:
      if (auto record = run("qel_get_repository", args_of(ref))) {
        out.items.push_back(contents_item(uri, "application/json", record->text));
      }
      break;
    case ResourceKind::Issue: with_comments("qel_get_issue", "qel_list_issue_comments"); break;
    case ResourceKind::Pull: with_comments("qel_get_pull", "qel_list_pull_comments"); break;
    case ResourceKind::Build:
      if (auto status = run("qel_get_build_status", args_of(ref))) {
        out.items.push_back(contents_item(uri, "application/json", status->text));
      }
      break;
    case ResourceKind::BuildLog: {
      auto status = run("qel_get_build_status", args_of(ref));
      if (!status) break;
      auto pipelines = pipelines_of(status->text);
      if (pipelines.size() > kMaxLogPipelines) pipelines.resize(kMaxLogPipelines);
      for (const auto& pipeline : pipelines) {
        json::Value args = json::Value::object();
        args["repo"] = ref.repo;
        args["pipeline_id"] = pipeline;
        args["tail"] = kLogTail;
        auto window = run("qel_read_build_log", std::move(args));
        if (!window) return out;
        out.items.push_back(contents_item(uri + "#" + pipeline, "text/plain", window_text(pipeline, window->text)));
      }
      break;
    }
  }
  return out;
}

Step Protocol::resource_method(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection,
                               const LegacyConnection& connection) const {
  auto answer_step = [&](std::string line) { return answer_in(era, std::move(line)); };
  // A list narrowed by the caller's own headers is the caller's alone.
  CacheHint list_cache{kListTtlMs, incoming.narrowed_tools != nullptr};
  if (m.method == "resources/templates/list") {
    std::string members = selected_list("resourceTemplates", resource_templates(), selection, template_entry);
    return answer_step(era_result_line(m.id, era, members, &list_cache));
  }
  if (m.method == "resources/list") {
    // Every issue, pull request and build the token can see is a resource:
    // too many to list, different for every caller, and each list would cost
    // platform requests on a call clients make eagerly. The templates and
    // completion are the way to them; the list itself is always empty.
    CacheHint empty_cache{kListTtlMs, false};
    return answer_step(era_result_line(m.id, era, R"("resources":[])", &empty_cache));
  }
  if (m.method != "resources/read") {
    return method_not_found_in(era, m);
  }

  const json::Value* uri_value = m.param("uri");
  if (!uri_value || !uri_value->is_string()) {
    return invalid_params_in(era, m, "failed to deserialize parameters: missing field `uri`");
  }
  const std::string& uri = uri_value->get_ref<const std::string&>();
  auto not_found = [&](std::string_view reason) {
    return answer_in(era, resource_not_found_line(m.id, era, uri, reason),
                     era == Era::Modern ? kInvalidParams : kLegacyResourceNotFound);
  };
  auto ref = parse_resource_uri(uri);
  if (!ref) return not_found(ref.error());
  const TemplateDef* def = nullptr;
  for (const auto& t : resource_templates()) {
    if (t.kind == ref->kind) def = &t;
  }
  if (!def || !all_selected(def->tools, selection)) return not_found("the tools that read it are not offered here");
  if (auto scope = scope_for(incoming); scope && !scope->allows_repo(ref->repo)) {
    return not_found("repository '" + ref->repo + "' is outside the repository scope of this server (" +
                     scope->describe() + "); nothing was sent");
  }

  Step s;
  s.kind = Step::Kind::Run;
  s.request_id = m.id;
  s.run = [ref = std::move(*ref), uri, make = run_maker(m, incoming, era, selection, connection), id = m.id,
           era](const api::ApiClient& api) -> Answer {
    ResourceContents read = read_resource(ref, uri, make, api);
    if (read.failure) return failed_read_answer(id, era, *read.failure);
    std::string members = R"("contents":[)";
    for (std::size_t i = 0; i < read.items.size(); ++i) {
      if (i) members += ',';
      members += read.items[i];
    }
    members += ']';
    // Read with the caller's token: never to be shared with another caller.
    CacheHint cache{kReadTtlMs, true};
    return {era_result_line(id, era, members, &cache), era};
  };
  return s;
}

}  // namespace qel::mcp
