#pragma once
// How many tools a selection holds, counted from the rows of the server's
// tool table (family, opt-in flag, effect) rather than written down, so that
// adding or removing a tool changes no test that only counts.

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace qeltest {

// Every row: what "--toolsets all" offers.
std::size_t every_tool_count();
// The rows offered when no option is given: all but the opt-in families.
std::size_t default_tool_count();
// Those of the default rows that only read: what "--read-only" offers.
std::size_t default_read_tool_count();
// The rows of the named families (opt-in or not); with `read_only`, only
// those that read.
std::size_t family_tool_count(std::initializer_list<std::string_view> families, bool read_only = false);

}  // namespace qeltest
