#include "json/write.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "json/plain_text.hpp"
#include "base/utf8.hpp"

namespace qel::json {
namespace {

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// How each byte goes into a string literal: as it is, as a backslash and a
// letter (or itself), or as \u00XX.
enum class Escape : unsigned char { None, Letter, Unicode };

struct EscapeTable {
  std::array<Escape, 256> kind{};
  std::array<char, 256> second{};  // what follows the backslash, or the byte itself
};

constexpr EscapeTable kEscapes = [] {
  EscapeTable table;
  for (int c = 0; c < 256; ++c) {
    table.kind[c] = c < 0x20 ? Escape::Unicode : Escape::None;
    table.second[c] = static_cast<char>(c);
  }
  for (auto [c, letter] : {std::pair{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'},
                           {'\r', 'r'}}) {
    table.kind[static_cast<unsigned char>(c)] = Escape::Letter;
    table.second[static_cast<unsigned char>(c)] = letter;
  }
  return table;
}();

char* put_unicode_escape(char* out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::memcpy(out, "\\u00", 4);
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 0xF];
  return out + 6;
}

// Writes byte `c` of valid UTF-8 text escaped at `out`, where one byte more
// than it needs may be written over; returns the new end. Quotes turn up at
// random in JSON text, so a byte is written without a branch on its kind
// (but for the rare \u00XX).
inline char* put_byte(char* out, unsigned char c) {
  Escape kind = kEscapes.kind[c];
  if (kind == Escape::Unicode) return put_unicode_escape(out, c);
  bool letter = kind == Escape::Letter;
  out[0] = letter ? '\\' : static_cast<char>(c);
  out[1] = kEscapes.second[c];
  return out + 1 + letter;
}

// Appends `s` escaped as the inside of a string literal, in one pass: bytes
// are escaped into a buffer on the stack, which goes into `out` whenever it
// fills, so `out` does not grow once per escape. Sixteen bytes that need no
// escape and no UTF-8 check are copied at once. Returns false, with part of
// `s` appended, when `s` is not valid UTF-8.
bool append_escaped(std::string& out, std::string_view s) {
  constexpr std::ptrdiff_t kFlushAt = 4096;
  // One round below reads at most 16 bytes and the rest of a sequence they
  // start (3 more), and writes at most 6 bytes for each and 1 spare (or 16
  // bytes at once, then one escape or sequence from within them).
  char buffer[kFlushAt + 16 * 6 + 3 + 1];
  char* o = buffer;
  const auto *p = bytes(s), *end = p + s.size();
  while (p < end) {
    if (o - buffer >= kFlushAt) {
      out.append(buffer, static_cast<std::size_t>(o - buffer));
      o = buffer;
    }
    const unsigned char* stop = end - p >= 16 ? p + 16 : end;
#if defined(QEL_JSON_SSE2)
    if (stop - p == 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // As signed bytes, those of 0x80 and more are below 0x20 too.
      __m128i look = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      // The bytes before the first one to look at go as they are, all
      // sixteen stored at once; that byte (or sequence) is written below,
      // over the rest, and the next round starts after it.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(look));
      int plain = mask == 0 ? 16 : std::countr_zero(mask);
      o += plain;
      p += plain;
      if (plain == 16) continue;
      stop = p + 1;
    }
#endif
    while (p < stop) {
      if (*p < 0x80) {
        o = put_byte(o, *p++);
      } else if (std::size_t n = base::utf8_sequence(p, end)) {
        for (; n > 0; --n) *o++ = static_cast<char>(*p++);
      } else {
        return false;
      }
    }
  }
  out.append(buffer, static_cast<std::size_t>(o - buffer));
  return true;
}

// Quotes and backslashes, the only bytes that compact JSON from this writer
// has to escape inside a string, looked for a block at a time: sixteen
// bytes with SSE2, else the eight of a machine word.
#if defined(QEL_JSON_SSE2)
constexpr std::ptrdiff_t kQuoteBlock = 16;
using QuoteMask = unsigned;  // one bit per byte, the first byte lowest

QuoteMask quotes_in_block(const char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<QuoteMask>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
}
std::size_t first_quote(QuoteMask mask) { return static_cast<std::size_t>(std::countr_zero(mask)); }
#else
constexpr std::ptrdiff_t kQuoteBlock = 8;
using QuoteMask = std::uint64_t;  // the high bit of each byte, exactly, the first byte lowest

QuoteMask quotes_in_block(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);  // first byte lowest
  // A byte of x is zero exactly where the high bit of ~((x & 0x7F) + 0x7F | x | 0x7F) is set:
  // no carry crosses a byte, so no neighbour is flagged with it.
  auto zero_bytes = [&](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
  return zero_bytes(word ^ ('"' * kOnes)) | zero_bytes(word ^ ('\\' * kOnes));
}
std::size_t first_quote(QuoteMask mask) { return static_cast<std::size_t>(std::countr_zero(mask) / 8); }
#endif

// `json` escaped as the inside of a string literal, in one pass: blocks are
// escaped into a buffer on the stack, which goes into `out` whenever it
// fills. Counting the escapes first to size `out` once cost more than the
// escaping itself (a second read of the text, and `out` filled with zeros
// before it was written over).
void append_json_escaped(std::string& out, std::string_view json) {
  constexpr std::ptrdiff_t kFlushAt = 8192;
  // A round starts below kFlushAt and writes at most 47 bytes on (a quote
  // at the end of a block that only held quotes, and the block stored from
  // it); the tail, under two blocks, at most twice its length.
  char buffer[kFlushAt + 4 * kQuoteBlock];
  char* o = buffer;
  const char *p = json.data(), *end = p + json.size();
  // A block is stored whole; then each quote in it, in order, moves the
  // rest of the block one place on and takes its backslash: one store per
  // quote and no branch per byte. Those stores read a block from the quote
  // on, so blocks are taken while two are left.
  while (end - p >= 2 * kQuoteBlock) {
    if (o - buffer >= kFlushAt) {
      out.append(buffer, static_cast<std::size_t>(o - buffer));
      o = buffer;
    }
    QuoteMask mask = quotes_in_block(p);
    std::memcpy(o, p, kQuoteBlock);
    std::size_t shift = 0;
    for (; mask != 0; mask &= mask - 1, ++shift) {
      std::size_t at = first_quote(mask);
      std::memcpy(o + at + shift + 1, p + at, kQuoteBlock);
      o[at + shift] = '\\';
    }
    o += kQuoteBlock + shift;
    p += kQuoteBlock;
  }
  if (o - buffer >= kFlushAt) {
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    o = buffer;
  }
  for (; p < end; ++p) {
    if (*p == '"' || *p == '\\') *o++ = '\\';
    *o++ = *p;
  }
  out.append(buffer, static_cast<std::size_t>(o - buffer));
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out += '"';
  // Text that is not UTF-8 (a decoder message quoting raw bytes, say) must
  // not corrupt the output: malformed sequences become U+FFFD. That is rare,
  // so the string is checked while it is copied and only then repaired.
  if (!append_escaped(out, s)) {
    out.resize(start + 1);
    append_escaped(out, utf8_lossy(s));
  }
  out += '"';
}

void write_json_as_string(std::string& out, std::string_view json) {
  out += '"';
  append_json_escaped(out, json);
  out += '"';
}

void write_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string format_double(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // digits × 10^k, with 10^(kk-1) <= value < 10^kk
  int n = static_cast<int>(digits.size());
  int k = exp10 - (n - 1);
  int kk = n + k;
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (n == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void write_double(std::string& out, double v) { out += format_double(v); }

void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer: write_int(out, v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: write_double(out, v.get<double>()); break;
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (is_duplicate_marker(it.key())) continue;
        if (!first) out += ',';
        first = false;
        write_string(out, it.key());
        out += ':';
        write_value(out, it.value());
      }
      out += '}';
      break;
    }
    default: out += "null"; break;
  }
}

std::string quote_string(std::string_view s) {
  std::string out;
  write_string(out, s);
  return out;
}

std::string to_text(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

namespace {

// The sequence starting at bytes[i]: its full length, and how many of its
// bytes are well formed (equal when it is complete). A byte that cannot
// start a sequence has length 1 and 0 valid bytes; a truncated sequence is
// one unit, as in the maximal-subpart rule.
// The end of the run of ASCII bytes from `p`: eight bytes are looked at
// at once while they last.
const unsigned char* ascii_run_end(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080u) break;
    p += 8;
  }
  while (p < end && *p < 0x80) ++p;
  return p;
}

struct Sequence {
  std::size_t length, valid;
};

Sequence sequence_at(std::string_view bytes, std::size_t i) {
  auto c = static_cast<unsigned char>(bytes[i]);
  if (c < 0x80) return {1, 1};
  std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0) return {1, 0};
  std::size_t valid = 1;
  for (std::size_t j = 1; j < length && i + j < bytes.size(); ++j) {
    auto b = static_cast<unsigned char>(bytes[i + j]);
    if ((b & 0xC0) != 0x80) break;
    if (j == 1 && ((c == 0xE0 && b < 0xA0) || (c == 0xED && b > 0x9F) || (c == 0xF0 && b < 0x90) ||
                   (c == 0xF4 && b > 0x8F))) {
      break;
    }
    ++valid;
  }
  return {length, valid};
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  const auto *p = reinterpret_cast<const unsigned char*>(bytes.data()), *end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      p = ascii_run_end(p, end);
      continue;
    }
    // A run of three-byte sequences led by E1..EF but ED, most of the CJK
    // text in answers: their second byte needs no range check beyond being
    // a continuation, so each takes one test of its lead and one of both
    // continuations (10xxxxxx each, so both bytes xor 0x80 are below 0x40).
    while (end - p >= 3 && static_cast<unsigned char>(*p - 0xE1) <= 0xEF - 0xE1 && *p != 0xED &&
           ((p[1] ^ 0x80) | (p[2] ^ 0x80)) < 0x40) {
      p += 3;
    }
    if (p == end || *p < 0x80) continue;
    if (std::size_t n = base::utf8_sequence(p, end)) {
      p += n;
    } else {
      return false;
    }
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  // Well-formed bytes go out in runs, up to each ill-formed unit, which
  // becomes one replacement character.
  const auto *first = reinterpret_cast<const unsigned char*>(bytes.data()), *end = first + bytes.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (first[i] < 0x80) {
      i = static_cast<std::size_t>(ascii_run_end(first + i, end) - first);
      continue;
    }
    auto [length, valid] = sequence_at(bytes, i);
    if (valid == length) {
      i += length;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out += kReplacement;
    i += valid == 0 ? 1 : valid;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

}  // namespace qel::json
