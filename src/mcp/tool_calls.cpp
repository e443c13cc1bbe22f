#include "mcp/tool_calls.hpp"

#include <algorithm>
#include <vector>

#include "json/write.hpp"
#include "mcp/modern_era.hpp"

namespace qel::mcp {
namespace {

// The MCP hints that follow from what a tool does. Every tool reaches the
// platform, a world outside the server.
std::string annotations_of(const tools::Tool& t) {
  bool read = t.effect == tools::Effect::Read;
  std::string out = R"("annotations":{"title":)";
  json::write_string(out, t.title);
  out += R"(,"readOnlyHint":)";
  out += read ? "true" : "false";
  out += R"(,"destructiveHint":)";
  out += t.effect == tools::Effect::Destroy ? "true" : "false";
  out += R"(,"idempotentHint":)";
  out += t.effect == tools::Effect::Create ? "false" : "true";
  out += R"(,"openWorldHint":true})";
  return out;
}

// Each tool's listing entry, written once, in name order.
struct Catalog {
  std::vector<std::size_t> rows;       // table rows sorted by tool name
  std::vector<std::string> plain;      // plain[i] describes rows[i]
  std::vector<std::string> annotated;  // the same with annotations
  std::string all_plain, all_annotated;  // the whole array for every tool

  Catalog() {
    const auto& table = tools::all_tools();
    for (std::size_t i = 0; i < table.size(); ++i) rows.push_back(i);
    std::sort(rows.begin(), rows.end(), [&](auto a, auto b) { return table[a].name < table[b].name; });
    for (std::size_t row : rows) {
      const tools::Tool& t = table[row];
      std::string entry = R"({"name":)";
      json::write_string(entry, t.name);
      entry += R"(,"description":)";
      json::write_string(entry, t.description);
      entry += R"(,"inputSchema":)";
      entry += t.schema();
      annotated.push_back(entry + ',' + annotations_of(t) + '}');
      plain.push_back(std::move(entry) + '}');
    }
    all_plain = join(plain, nullptr);
    all_annotated = join(annotated, nullptr);
  }

  // Every entry when `selection` is nullptr.
  std::string join(const std::vector<std::string>& entries, const tools::Selection* selection) const {
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (selection && !selection->contains(rows[i])) continue;
      if (out.size() > 1) out += ',';
      out += entries[i];
    }
    out += ']';
    return out;
  }
};

const Catalog& catalog() {
  static const Catalog instance;
  return instance;
}

}  // namespace

std::string tool_list_json(const tools::Selection& selection, bool annotations) {
  const Catalog& c = catalog();
  if (tools::count(selection) == c.rows.size()) return annotations ? c.all_annotated : c.all_plain;
  return c.join(annotations ? c.annotated : c.plain, &selection);
}

std::string call_result_line(std::string_view id, const tools::ToolOutcome& outcome, bool modern) {
  std::string_view tail = modern ? modern_result_tail() : std::string_view();
  std::string out;
  // Room for the text with some escapes, so it is not copied while it grows.
  out.reserve(outcome.text.size() + outcome.text.size() / 8 + tail.size() + id.size() + 96);
  out += R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"result":{"content":[{"type":"text","text":)";
  if (outcome.escaped) {
    out += '"';
    out += outcome.text;
    out += '"';
  } else if (outcome.is_json) {
    json::write_json_as_string(out, outcome.text);
  } else {
    json::write_string(out, outcome.text);
  }
  out += R"(}],"isError":)";
  out += outcome.is_error ? "true" : "false";
  out += tail;
  out += "}}";
  return out;
}

}  // namespace qel::mcp
