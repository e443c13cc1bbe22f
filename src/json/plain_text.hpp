#pragma once
// Finding the end of a run of plain text inside a JSON string. Most string
// bytes need no second look, so they are tested sixteen at a time (SSE2,
// which every x86-64 has) or eight at a time.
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

// The first byte at or after `p` that is not plain ASCII (a quote, a
// backslash, a control character or a byte of a multi-byte sequence), or `end`.
inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
#if defined(QEL_JSON_SSE2)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, those of 0x80 and more are below 0x20 too.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (int mask = _mm_movemask_epi8(stop)) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  // Per byte, (v - 1) & ~v sets the high bit of a zero byte and (v - 0x20)
  // & ~v that of a byte below 0x20; v itself has it for 0x80 and more. A
  // borrow can set a high bit falsely, but only above a byte that was rightly
  // flagged, so the lowest flag is exact.
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    std::uint64_t quote = v ^ (kOnes * '"'), backslash = v ^ (kOnes * '\\');
    std::uint64_t flags =
        (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((v - kOnes * 0x20) & ~v) | v) & kHighs;
    if (flags != 0) {
      int bit = std::endian::native == std::endian::little ? std::countr_zero(flags) : std::countl_zero(flags);
      return p + bit / 8;
    }
    p += 8;
  }
#endif
  while (p < end && kPlainAscii[*p]) ++p;
  return p;
}

}  // namespace qel::json
