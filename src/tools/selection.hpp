#pragma once
// Which rows of the tool table a caller may see and call.
#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qel::tools {

inline constexpr std::size_t kMaxTools = 64;

class Selection {
 public:
  static Selection all() {
    Selection s;
    s.bits_.set();
    return s;
  }
  static Selection none() { return Selection(); }

  bool contains(std::size_t row) const { return row < kMaxTools && bits_.test(row); }
  void add(std::size_t row) { bits_.set(row); }
  void remove(std::size_t row) { bits_.reset(row); }
  // What both allow.
  Selection operator&(const Selection& other) const {
    Selection s;
    s.bits_ = bits_ & other.bits_;
    return s;
  }
  bool operator==(const Selection& other) const { return bits_ == other.bits_; }

 private:
  std::bitset<kMaxTools> bits_;
};

// What the operator (or one HTTP request) asks for, names as given:
// families ("all" for every one, "none" for none; every one when empty),
// single tools added to them, tools removed last, and read-only, which keeps
// only the tools that read.
struct SelectionRequest {
  std::vector<std::string> toolsets;
  std::vector<std::string> tools;
  std::vector<std::string> exclude;
  bool read_only = false;

  bool empty() const { return toolsets.empty() && tools.empty() && exclude.empty() && !read_only; }
};

// The rows the request selects, or why it cannot (an unknown name; the text
// lists the valid ones).
Result<Selection, std::string> select_tools(const SelectionRequest& request);

// How many rows a selection holds, for messages and tests.
std::size_t count(const Selection& selection);

}  // namespace qel::tools
