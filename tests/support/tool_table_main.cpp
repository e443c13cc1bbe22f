// Writes the tool counts of tool_table.hpp as one JSON object to the file
// named by its argument, for the tests that run outside C++ (the Node
// clients) and so cannot read the table themselves. The build runs it.
#include <cstdio>
#include <fstream>
#include <string>

#include "tool_table.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1]);
  out << R"({"every":)" << qeltest::every_tool_count() << R"(,"default":)" << qeltest::default_tool_count()
      << R"(,"default_read":)" << qeltest::default_read_tool_count() << "}\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
