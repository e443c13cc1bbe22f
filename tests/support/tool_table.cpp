/*
 * Counts tool selections by scanning the server's tool table on each call, so every count follows
 * the table's current rows. All counts except every_tool_count pass one predicate to rows_where.
 */
#include "tool_table.hpp"

#include <algorithm>

#include "tools/tool.hpp"

namespace qeltest {
namespace {

// Applies the predicate to each row of all_tools() and returns how many it accepts.
template <class Keep>
std::size_t rows_where(Keep keep) {
  const auto& table = qel::tools::all_tools();
  return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), keep));
}

}  // namespace

std::size_t every_tool_count() { return qel::tools::all_tools().size(); }

std::size_t default_tool_count() {
  return rows_where([](const qel::tools::Tool& t) { return !t.opt_in; });
}

std::size_t default_read_tool_count() {
  return rows_where([](const qel::tools::Tool& t) { return !t.opt_in && t.effect == qel::tools::Effect::Read; });
}

// A row matches only when its family equals one of the listed names exactly; an empty list matches
// nothing.
std::size_t family_tool_count(std::initializer_list<std::string_view> families, bool read_only) {
  return rows_where([&](const qel::tools::Tool& t) {
    return std::find(families.begin(), families.end(), t.family) != families.end() &&
           (!read_only || t.effect == qel::tools::Effect::Read);
  });
}

}  // namespace qeltest
