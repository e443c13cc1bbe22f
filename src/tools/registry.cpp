/*
 * Shared machinery behind the tool table: a schema cache keyed by type, the next-page hint for
 * full list pages, family stamping, and the one table all_tools builds. Selection bits are row
 * positions in that table, so row order follows the family list in all_tools.
 */
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "tools/tool.hpp"

namespace qel::tools {

// Looks up under a shared lock and builds outside any lock. If two threads build the same type,
// try_emplace keeps the first text and drops the second, so every caller gets the same string; its
// address stays fixed because entries are never removed.
const std::string& cached_schema(std::type_index type, json::Value (*build)()) {
  static std::shared_mutex mutex;
  static std::map<std::type_index, std::unique_ptr<const std::string>> cache;
  {
    std::shared_lock read(mutex);
    auto it = cache.find(type);
    if (it != cache.end()) return *it->second;
  }
  auto text = std::make_unique<const std::string>(json::to_text(build()));
  std::unique_lock write(mutex);
  auto [it, inserted] = cache.try_emplace(type, std::move(text));
  return *it->second;
}

void add_page_hint(ToolOutcome& outcome, const json::Value& args) {
  if (outcome.is_error || !outcome.json || !outcome.json->list) return;
  auto integer = [&](const char* name, std::int64_t fallback) {
    auto it = args.find(name);
    return it != args.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
  };
  // Example: args {"repo":"g/r"} give page 1 and page size 30. A page of 30 entries sets members
  // to a copy of the args with page 2, while a page of 29 adds nothing.
  std::int64_t page = integer("page", 1);
  std::int64_t page_size = integer("page_size", kPlatformPageSize);
  // A page shorter than asked for is the last; so is an entry count we
  // cannot compare (a nonsensical page size, left to the platform).
  if (page_size <= 0 || outcome.json->page_entries < static_cast<std::uint64_t>(page_size)) return;
  json::Value next = args;
  next["page"] = page + 1;
  std::string& members = outcome.json->members;
  members = ",\"";
  members += json::kNextPageProperty;
  members += "\":";
  members += json::to_text(next);
}

std::vector<Tool> family(std::string_view name, std::vector<Tool> rows, bool opt_in) {
  for (auto& row : rows) {
    row.family = name;
    row.opt_in = opt_in;
  }
  return rows;
}

const std::vector<Tool>& all_tools() {
  static const std::vector<Tool> table = [] {
    std::vector<Tool> all;
    for (auto family : {issue_tools, pull_tools, repo_tools, group_tools, build_tools, workspace_tools,
                        knowledge_tools, log_tools}) {
      for (auto& t : family()) all.push_back(std::move(t));
    }
    return all;
  }();
  return table;
}

}  // namespace qel::tools
