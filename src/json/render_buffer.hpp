#pragma once
// The text a rendered answer is written into. An answer is thousands of
// small pieces (quotes, field names, short strings), and std::string's
// append costs a capacity check and a library call per piece, which was
// most of the time spent writing. Here pieces are copied inline into a chunk
// inside the buffer, which goes into the string in one append when it fills.
// The string only ever grows by appends, so the room it reserves ahead is
// not touched (and for a large answer not resident) until it is written.
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace qel::json {

class RenderBuffer {
 public:
  RenderBuffer() = default;
  RenderBuffer(const RenderBuffer&) = delete;
  RenderBuffer& operator=(const RenderBuffer&) = delete;

  std::size_t size() const { return text_.size() + in_chunk_; }
  void clear() {
    text_.clear();
    in_chunk_ = 0;
  }
  void reserve(std::size_t n) { text_.reserve(n); }
  // Forgets what was written after the first `size` bytes.
  void truncate(std::size_t size) {
    if (size >= text_.size()) {
      in_chunk_ = size - text_.size();
    } else {
      text_.resize(size);
      in_chunk_ = 0;
    }
  }
  // The bytes [from, to) written so far; valid until the next put.
  std::string_view view(std::size_t from, std::size_t to) {
    if (from >= text_.size()) return {chunk_.data() + (from - text_.size()), to - from};
    if (to > text_.size()) flush();
    return {text_.data() + from, to - from};
  }

  // Forced inline: left to itself the compiler kept these out of line,
  // and a call per piece cost 7 % of rendering a list of issues.
  [[gnu::always_inline]] void put(char c) {
    if (in_chunk_ == kChunk) flush();
    chunk_[in_chunk_++] = c;
  }
  [[gnu::always_inline]] void put(std::string_view s) {
    if (kChunk - in_chunk_ < s.size()) {
      flush();
      if (s.size() >= kChunk) {
        text_.append(s);
        return;
      }
    }
    copy(chunk_.data() + in_chunk_, s.data(), s.size());
    in_chunk_ += s.size();
  }

  // The written text, leaving the buffer empty.
  std::string take() {
    flush();
    std::string text = std::move(text_);
    clear();
    return text;
  }

 private:
  static constexpr std::size_t kChunk = 4096;

  void flush() {
    text_.append(chunk_.data(), in_chunk_);
    in_chunk_ = 0;
  }

  // A copy of up to 16 bytes in two overlapping moves, which the compiler
  // does inline; longer ones go to memcpy.
  [[gnu::always_inline]] static void copy(char* to, const char* from, std::size_t n) {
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

  std::string text_;
  std::array<char, kChunk> chunk_;  // the latest pieces, not yet in text_
  std::size_t in_chunk_ = 0;
};

}  // namespace qel::json
