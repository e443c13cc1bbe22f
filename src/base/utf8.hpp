#pragma once
// The UTF-8 check shared by the writer and the reader: the ranges of RFC
// 3629, so overlong forms, surrogates and code points beyond U+10FFFF are
// malformed, exactly as the JSON parser behind json::parse sees them.
#include <cstddef>

namespace qel::base {

// Length of the well-formed sequence of two to four bytes at `p` (which
// holds a byte of 0x80 or more), or 0 when it is malformed or cut off by `end`.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  unsigned char c = p[0];
  auto left = static_cast<std::size_t>(end - p);
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return 0;  // overlong, surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return 0;  // overlong, beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace qel::base
