#pragma once
// The tools as the protocol shows them: the listing, and the body of a call
// result. Both eras share these; only the envelope around them differs.
#include <string>

#include "tools/selection.hpp"
#include "tools/tool.hpp"

namespace qel::mcp {

// The JSON array of the selected tools' entries (name, description, input
// schema, and with `annotations` what the tool does), sorted by name in byte
// order.
std::string tool_list_json(const tools::Selection& selection, bool annotations);

// The members of a call result without the braces around them: one text
// item and the error flag.
std::string call_members(const tools::ToolOutcome& outcome);

}  // namespace qel::mcp
