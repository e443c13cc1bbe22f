#pragma once
// The tools as the protocol shows them: the listing, and the body of a call
// result. Both eras share these; only the envelope around them differs.
#include <string>

#include "tools/selection.hpp"
#include "tools/tool.hpp"

namespace qel::mcp {

// The JSON array of the selected tools' entries (name, description, input
// schema, with `output_schemas` the output schema of tools that answer JSON,
// and with `annotations` what the tool does), sorted by name in byte order.
// `shape` says which output schemas: of the full or the compact view, and
// whether list answers may be cut by the output limit.
std::string tool_list_json(const tools::Selection& selection, bool annotations, bool output_schemas,
                           json::OutputShape shape = {});

// The whole JSON-RPC line answering tool call `id`: one text item, with
// `structured` the same answer as structured content (for a JSON answer),
// the error flag, and in the stateless revision its envelope. Written into
// one buffer sized up front, since the text may be megabytes.
std::string call_result_line(std::string_view id, const tools::ToolOutcome& outcome, bool modern, bool structured);

}  // namespace qel::mcp
