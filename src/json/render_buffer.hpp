#pragma once
// The text a rendered answer is written into. An answer is thousands of
// small pieces (quotes, field names, short strings), and std::string's
// append costs a capacity check and a library call per piece, which was
// most of the time spent writing. Here room is made once per piece and short
// pieces are copied inline.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace qel::json {

class RenderBuffer {
 public:
  std::size_t size() const { return used_; }
  void clear() { used_ = 0; }
  void reserve(std::size_t n) { make_room(n); }
  std::string_view view(std::size_t from, std::size_t to) const { return {text_.data() + from, to - from}; }

  void put(char c) {
    make_room(1);
    text_[used_++] = c;
  }
  void put(std::string_view s) {
    make_room(s.size());
    copy(text_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }
  // The written text, leaving the buffer empty.
  std::string take() {
    text_.resize(used_);
    used_ = 0;
    return std::move(text_);
  }
  // Appended to `out`, which keeps its own text before it.
  void append_to(std::string& out) const { out.append(text_.data(), used_); }

 private:
  void make_room(std::size_t n) {
    if (text_.size() - used_ < n) grow(n);
  }
  // Out of line, so that the common case above stays small enough to inline.
  [[gnu::noinline]] void grow(std::size_t n) { text_.resize(std::max(2 * text_.size(), used_ + n + 256)); }

  // A copy of up to 16 bytes in two overlapping moves, which the compiler
  // does inline; longer ones go to memcpy.
  static void copy(char* to, const char* from, std::size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  }

  std::string text_;  // its size is the room; the first used_ bytes are written
  std::size_t used_ = 0;
};

}  // namespace qel::json
