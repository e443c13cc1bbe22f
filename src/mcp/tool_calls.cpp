#include "mcp/tool_calls.hpp"

#include <algorithm>
#include <vector>

#include "json/write.hpp"

namespace qel::mcp {
namespace {

// Each tool's listing entry, written once, in name order.
struct Catalog {
  std::vector<std::size_t> rows;  // table rows sorted by tool name
  std::vector<std::string> entries;  // entries[i] describes rows[i]
  std::string all;                   // the whole array for every tool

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
      entry += '}';
      entries.push_back(std::move(entry));
    }
    all = join(tools::Selection::all());
  }

  std::string join(const tools::Selection& selection) const {
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!selection.contains(rows[i])) continue;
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

std::string tool_list_json(const tools::Selection& selection) {
  const Catalog& c = catalog();
  if (selection == tools::Selection::all()) return c.all;
  return c.join(selection);
}

std::string call_members(const tools::ToolOutcome& outcome) {
  std::string out;
  out.reserve(outcome.text.size() + outcome.text.size() / 8 + 64);
  out += R"("content":[{"type":"text","text":)";
  json::write_string(out, outcome.text);
  out += R"(}],"isError":)";
  out += outcome.is_error ? "true" : "false";
  return out;
}

}  // namespace qel::mcp
