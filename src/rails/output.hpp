#pragma once
// The output rail: what a successful answer may cost the assistant. Past
// the operator's limit the text is cut at a character boundary with a note
// saying what is missing; a list keeps the entries that fit, so that its
// structured content stays whole JSON.
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/tool.hpp"

namespace qel::rails {

// `text` cut to at most `limit` bytes (never inside a UTF-8 character),
// with a note saying how many bytes were left out and, given, `detail`.
std::string cap_output(std::string text, std::size_t limit, std::string_view detail = {});

// A list answer as structured content, which must be an object: {"items": [...]},
// with `members` (`,"name":value...`) after the items.
void append_structured_list(std::string& out, std::string_view list, std::string_view members = {});

// The answer as it leaves the call: cut to `limit` bytes (0: no limit) when
// it is a success past it, and a list with members beside its entries
// (a next-page hint) shown as that object. Errors stay whole.
void output_after(tools::ToolOutcome& outcome, std::size_t limit, bool structured);

}  // namespace qel::rails
