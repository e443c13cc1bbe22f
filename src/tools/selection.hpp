#pragma once
// Which rows of the tool table a caller may see and call.
#include <bitset>
#include <cstddef>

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

}  // namespace qel::tools
