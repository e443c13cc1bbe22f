#include "mcp/tool_calls.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "json/write.hpp"
#include "mcp/modern_era.hpp"
#include "rails/output.hpp"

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

// Each tool's listing entry, written once, in name order, in each of its
// forms: with or without annotations, and without an output schema or with
// one of its shapes. The plain forms are written at start; the other
// schema shapes (compact view, capped lists) the first time they are asked for.
struct Catalog {
  static constexpr std::size_t kShapes = 4;  // full, full capped, compact, compact capped
  static constexpr std::size_t kForms = 2 + 2 * kShapes;
  std::vector<std::size_t> rows;  // table rows sorted by tool name
  // entries[form][i] describes rows[i]; whole[form] is the array of them all.
  std::vector<std::string> entries[kForms];
  std::string whole[kForms];
  std::once_flag built[kShapes];

  static std::size_t shape_index(json::OutputShape shape) { return (shape.capped ? 1 : 0) + (shape.compact ? 2 : 0); }
  static std::size_t form(bool annotations, bool output_schemas, json::OutputShape shape) {
    return (annotations ? 1 : 0) + (output_schemas ? 2 + 2 * shape_index(shape) : 0);
  }

  static std::string head(const tools::Tool& t) {
    std::string entry = R"({"name":)";
    json::write_string(entry, t.name);
    entry += R"(,"description":)";
    json::write_string(entry, t.description);
    entry += R"(,"inputSchema":)";
    entry += t.schema();
    return entry;
  }

  Catalog() {
    const auto& table = tools::all_tools();
    for (std::size_t i = 0; i < table.size(); ++i) rows.push_back(i);
    std::sort(rows.begin(), rows.end(), [&](auto a, auto b) { return table[a].name < table[b].name; });
    for (std::size_t row : rows) {
      const tools::Tool& t = table[row];
      std::string entry = head(t);
      entries[form(true, false, {})].push_back(entry + ',' + annotations_of(t) + '}');
      entries[form(false, false, {})].push_back(std::move(entry) + '}');
    }
    for (std::size_t f = 0; f < 2; ++f) whole[f] = join(entries[f], nullptr);
    build_typed({});
  }

  void build_typed(json::OutputShape shape) {
    std::call_once(built[shape_index(shape)], [&] {
      const auto& table = tools::all_tools();
      for (std::size_t row : rows) {
        const tools::Tool& t = table[row];
        std::string typed = head(t);
        if (t.output_schema) typed += R"(,"outputSchema":)" + t.output_schema(shape);
        entries[form(true, true, shape)].push_back(typed + ',' + annotations_of(t) + '}');
        entries[form(false, true, shape)].push_back(std::move(typed) + '}');
      }
      for (bool annotations : {false, true}) {
        std::size_t f = form(annotations, true, shape);
        whole[f] = join(entries[f], nullptr);
      }
    });
  }

  // Every entry when `selection` is nullptr.
  std::string join(const std::vector<std::string>& list, const tools::Selection* selection) const {
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (selection && !selection->contains(rows[i])) continue;
      if (out.size() > 1) out += ',';
      out += list[i];
    }
    out += ']';
    return out;
  }
};

Catalog& catalog() {
  static Catalog instance;
  return instance;
}

}  // namespace

std::string tool_list_json(const tools::Selection& selection, bool annotations, bool output_schemas,
                           json::OutputShape shape) {
  Catalog& c = catalog();
  if (output_schemas) c.build_typed(shape);
  std::size_t form = Catalog::form(annotations, output_schemas, shape);
  if (tools::count(selection) == c.rows.size()) return c.whole[form];
  return c.join(c.entries[form], &selection);
}

std::string call_result_line(std::string_view id, const tools::ToolOutcome& outcome, bool modern, bool structured) {
  const tools::JsonText* json = outcome.json ? &*outcome.json : nullptr;
  const std::string& text = json ? json->text : outcome.text;
  structured = structured && !outcome.is_error && (json || !outcome.structured.empty());
  std::string_view tail = modern ? modern_result_tail() : std::string_view();
  std::string out;
  // Room for the text with some escapes, so it is not copied while it grows.
  std::size_t text_room = text.size() + text.size() / 4;
  if (structured) text_room += outcome.structured.empty() ? text.size() : outcome.structured.size();
  out.reserve(text_room + tail.size() + id.size() + 128);
  out += R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"result":{"content":[{"type":"text","text":)";
  if (json) {
    json::write_json_as_string(out, text);
  } else {
    json::write_string(out, text);
  }
  out += "}]";
  if (structured) {
    out += R"(,"structuredContent":)";
    if (!outcome.structured.empty()) {
      out += outcome.structured;
    } else if (json->list) {
      rails::append_structured_list(out, text);
    } else {
      out += text;
    }
  }
  out += R"(,"isError":)";
  out += outcome.is_error ? "true" : "false";
  out += tail;
  out += "}}";
  return out;
}

}  // namespace qel::mcp
