/*
 * Turns a SelectionRequest into a bitset over the rows of all_tools in fixed steps. Named families
 * are added first. Then every non-opt-in row is added when no family is named, or every row for
 * "all". Single tools are added next, exclusions removed, and read-only finally drops each row
 * whose effect is not Read. An unknown family or tool name stops selection with a message listing
 * the valid names sorted. Example: toolsets ["pulls"], exclude ["qel_merge_pull"] and read_only
 * leave that family's three Read rows.
 */
#include "tools/selection.hpp"

#include <algorithm>

#include "tools/tool.hpp"

namespace qel::tools {
namespace {

// The families, in byte order.
std::vector<std::string_view> families() {
  std::vector<std::string_view> names;
  for (const auto& t : all_tools()) {
    if (std::find(names.begin(), names.end(), t.family) == names.end()) names.push_back(t.family);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (auto name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string unknown_tool(const std::string& name) {
  std::vector<std::string_view> names;
  for (const auto& t : all_tools()) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  return "unknown tool '" + name + "'; valid tools: " + joined(names);
}

std::optional<std::size_t> row_of(const std::string& name) {
  const auto& table = all_tools();
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (table[row].name == name) return row;
  }
  return std::nullopt;
}

}  // namespace

Result<Selection, std::string> select_tools(const SelectionRequest& request) {
  const auto& table = all_tools();
  Selection chosen = Selection::none();
  // No families named means the usual ones; "all" takes the opt-in ones too.
  bool usual_families = request.toolsets.empty();
  bool every_family = false;
  for (const auto& name : request.toolsets) {
    if (name == "all") {
      every_family = true;
      continue;
    }
    // Naming only "none" still makes toolsets non-empty, so no default family is added and only
    // single tools remain.
    if (name == "none") continue;
    auto known = families();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return "unknown toolset '" + name + "'; valid toolsets: all, none, " + joined(known);
    }
    for (std::size_t row = 0; row < table.size(); ++row) {
      if (table[row].family == name) chosen.add(row);
    }
  }
  if (every_family || usual_families) {
    for (std::size_t row = 0; row < table.size(); ++row) {
      if (every_family || !table[row].opt_in) chosen.add(row);
    }
  }
  for (const auto& name : request.tools) {
    auto row = row_of(name);
    if (!row) return unknown_tool(name);
    chosen.add(*row);
  }
  // An excluded name must exist even when its row was never chosen; removing an unchosen row
  // changes nothing.
  for (const auto& name : request.exclude) {
    auto row = row_of(name);
    if (!row) return unknown_tool(name);
    chosen.remove(*row);
  }
  if (request.read_only) {
    for (std::size_t row = 0; row < table.size(); ++row) {
      if (table[row].effect != Effect::Read) chosen.remove(row);
    }
  }
  return chosen;
}

std::size_t count(const Selection& selection) {
  std::size_t n = 0;
  // Only rows of the table are counted, so Selection::all() counts the table's size rather than
  // kMaxTools.
  for (std::size_t row = 0; row < all_tools().size(); ++row) n += selection.contains(row) ? 1 : 0;
  return n;
}

}  // namespace qel::tools
