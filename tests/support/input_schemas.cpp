/*
 * Reads a tool's snapshot under the source tree and returns its "inputSchema" re-serialized
 * compactly in the file's key order, throwing when the file is missing.
 */
#include "input_schemas.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qeltest {

std::string snapshot_input_schema(std::string_view tool) {
  const std::string path = std::string(QEL_SOURCE_DIR) + "/tests/snapshots/" + std::string(tool) + ".json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no snapshot " + path);
  return nlohmann::ordered_json::parse(in).at("inputSchema").dump();
}

}  // namespace qeltest
