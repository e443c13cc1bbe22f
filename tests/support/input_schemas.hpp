#pragma once
// The input schemas tests compare listings with. The one written-down copy
// of every published schema is the tool's snapshot in tests/snapshots/ (the
// listing test holds the binary to it); everything else takes the schema from
// the tool's real input record, so a changed record shows up as a snapshot
// mismatch rather than as a test that kept an old copy.

#include <string>
#include <string_view>

#include "json/record_schema.hpp"
#include "json/write.hpp"

namespace qeltest {

// The compact text the server publishes for input record T.
template <class T>
std::string input_schema_text() {
  return qel::json::to_text(qel::json::input_schema<T>());
}

// The compact text of the "inputSchema" in tool's snapshot, keys in the
// snapshot's order (which is the listing's).
std::string snapshot_input_schema(std::string_view tool);

}  // namespace qeltest
