#pragma once
// Finding the end of a run of text inside a JSON string. Most string bytes
// need no second look, so they are tested sixteen at a time (SSE2, which
// every x86-64 has), or one at a time without it.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// QEL_JSON_PORTABLE leaves SSE2 out, to test the portable code on x86-64.
#if defined(__SSE2__) && !defined(QEL_JSON_PORTABLE)
#define QEL_JSON_SSE2 1
#include <emmintrin.h>
#endif

namespace qel::json {

// Printable ASCII other than the quote and the backslash.
inline constexpr auto kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

#if defined(QEL_JSON_SSE2)
// Of sixteen string bytes, those that end a run of text: a quote, a
// backslash or a control character, one bit each.
inline unsigned run_stops(__m128i v) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), below_space = _mm_set1_epi8(0x1F);
  // min(v, 0x1F) == v holds for the bytes up to 0x1F, compared unsigned.
  __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v),
                              _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// The first byte at or after `p` that ends a run of string text (a quote, a
// backslash or a control character), or `end`. Bytes of 0x80 and more are
// passed over unchecked; `multibyte` is set when the run holds any, so that
// the caller can check the run's UTF-8 in one go.
inline const unsigned char* skip_text(const unsigned char* p, const unsigned char* end, bool& multibyte) {
#if defined(QEL_JSON_SSE2)
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (auto mask = run_stops(v)) {
      int at = std::countr_zero(mask);
      if (high & ((1u << at) - 1)) multibyte = true;
      return p + at;
    }
    if (high) multibyte = true;
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p >= 0x80) {
      multibyte = true;
    } else if (!kPlainAscii[*p]) {
      break;
    }
  }
  return p;
}

#if defined(QEL_JSON_SSE2)
// Where a short string of plain text ends: the offset from `p` of its
// closing quote when that comes within the first four blocks of sixteen
// bytes, all of them before `end`, with only printable ASCII other than the
// backslash before it; else -1 (the string goes on, or holds something to
// check). Keys, names, e-mail addresses and most links fit.
[[gnu::always_inline]] inline int short_plain_string(const unsigned char* p, const unsigned char* end) {
  for (int offset = 0; offset < 64 && end - p >= 16; offset += 16, p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bytes of 0x80 and more stop the run too: their UTF-8 needs a check.
    if (auto mask = run_stops(v) | static_cast<unsigned>(_mm_movemask_epi8(v))) {
      int at = std::countr_zero(mask);
      return p[at] == '"' ? offset + at : -1;
    }
  }
  return -1;
}
#endif

}  // namespace qel::json
