// Arbitrary text as ~/.qel/config.toml: startup::parse_config, whose nesting
// guard (startup/config_nesting) runs before the TOML parser.
//
// The guard's count is checked too: when it finds text within a small limit
// (the first byte picks 0 to 15) and the parser accepts the text, the parsed
// tree is no deeper than that limit. A guard that under-counts some construct
// would let deep enough text through to the parser's recursion.
//
// One construct is counted as one level though it builds two: a `[[name]]`
// header makes an array and the table in it, and the guard counts the
// header's parts. So an array's table that no inline `{...}` wrote is not
// counted apart from its array here; such headers at most double the depth
// the guard allows, which the parser survives (see the config file tests).
#include <toml++/toml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "startup/config_file.hpp"
#include "startup/config_nesting.hpp"
#include "startup/config_utf8.hpp"

namespace {

// Levels of tables and arrays below `node` (0 for a plain value), counted
// the way the guard counts them: the table of a `[[name]]` header shares
// its array's level.
std::size_t container_depth(const toml::node& node, bool in_header_array = false) {
  std::size_t below = 0;
  if (const auto* table = node.as_table()) {
    for (auto&& [key, value] : *table) below = std::max(below, container_depth(value));
    return (in_header_array && !table->is_inline()) ? below : below + 1;
  }
  if (const auto* array = node.as_array()) {
    for (const auto& value : *array) below = std::max(below, container_depth(value, true));
    return below + 1;
  }
  return 0;
}

void check_guard(std::string_view text, std::size_t limit) {
  // Only what parse_config itself hands to the parser.
  if (!qel::startup::is_valid_utf8(text) || !qel::startup::toml_nesting_within(text) || !qel::startup::toml_misread_free(text)) {
    return;
  }
  if (!qel::startup::toml_nesting_within(text, limit)) return;
#if TOML_EXCEPTIONS
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return;
  }
#else
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return;
  const toml::table& root = parsed.table();
#endif
  // The root table itself is level 0.
  const std::size_t depth = container_depth(root) - 1;
  FUZZ_CHECK(depth <= limit, "the guard allowed " + std::to_string(limit) + " levels, the parser built " +
                                 std::to_string(depth) + ":\n" + std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)qel::startup::parse_config(text);
  check_guard(text, data[0] % 16);
  return 0;
}
