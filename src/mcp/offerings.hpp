#pragma once
// What resources.cpp, completion.cpp and prompts.cpp share: the resource
// templates and prompts as tables, the tools each needs (a template or
// prompt is offered only where all of them are), and reading a resource
// through the tools' own call path.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/modern_era.hpp"
#include "mcp/protocol.hpp"
#include "mcp/resource_uri.hpp"
#include "tools/selection.hpp"

namespace qel::mcp {

// What a template variable or prompt argument holds, for completion.
enum class ValueKind { Repo, Group, IssueNumber, PullNumber, BuildSn, None };

struct TemplateDef {
  ResourceKind kind;
  std::string_view uri_template, name, title, description, mime_type;
  std::vector<std::string_view> tools;
};
const std::vector<TemplateDef>& resource_templates();

struct PromptArgumentDef {
  std::string_view name, description;
  bool required = true;
  ValueKind completes = ValueKind::None;
};

struct PromptDef {
  std::string_view name, title, description;
  std::vector<PromptArgumentDef> arguments;
  std::vector<std::string_view> tools;
};
const std::vector<PromptDef>& prompt_table();

// True when every tool named is in `selection`.
bool all_selected(const std::vector<std::string_view>& names, const tools::Selection& selection);

// The list member `key` of a list result: the entries (written by `entry`)
// of the rows of `table` whose tools are all selected.
template <class Def, class Entry>
std::string selected_list(std::string_view key, const std::vector<Def>& table, const tools::Selection& selection,
                          Entry entry) {
  std::string out = "\"" + std::string(key) + "\":[";
  bool first = true;
  for (const auto& def : table) {
    if (!all_selected(def.tools, selection)) continue;
    if (!first) out += ',';
    first = false;
    out += entry(def);
  }
  out += ']';
  return out;
}

// The template whose URI template is `uri_template` (also written with
// `{repo}` for `{+repo}`), or nullptr.
const TemplateDef* find_template(std::string_view uri_template);

// The string member `key` of `object`, or "" when `object` is no object or
// the member is missing or no string (client input is never trusted to have
// the type it should).
std::string string_member(const json::Value& object, std::string_view key);

// What a tool run answered, read back from its answer line: the text a
// tools/call client sees, or the error it got.
struct ToolText {
  std::string text;
  bool is_error = false;
  int rpc_code = 0;  // set when the answer was a JSON-RPC error
};
ToolText tool_text(const Answer& answer);

// A resource read: its contents as JSON objects (TextResourceContents,
// named by `uri` as the client wrote it), or the tool answer that failed it.
struct ResourceContents {
  std::vector<std::string> items;
  std::optional<ToolText> failure;
};
ResourceContents read_resource(const ResourceRef& ref, const std::string& uri, const ToolRunMaker& make_run,
                               const api::ApiClient& api);

// The answer for a failed read or prompt: the tool's error as a JSON-RPC
// error (flagged as a failed call, so HTTP can tell an unauthorized one).
Answer failed_read_answer(std::string_view id, Era era, const ToolText& failure);

// Answers of `era`: a line as it is, a -32602 with `text`, and the era's
// method-not-found for a method of these families that does not exist.
Step answer_in(Era era, std::string line, int error_code = 0);
Step error_in(Era era, const Message& m, int code, std::string_view text);
Step invalid_params_in(Era era, const Message& m, std::string_view text);
Step method_not_found_in(Era era, const Message& m);


// The error for a URI that names nothing this caller may read.
std::string resource_not_found_line(std::string_view id, Era era, std::string_view uri, std::string_view reason);

// A result line of `era`: `members` as they are in the handshake era; in
// the stateless one with resultType, `cache` hints when given, and who
// answered.
std::string era_result_line(std::string_view id, Era era, std::string_view members, const CacheHint* cache);

}  // namespace qel::mcp
