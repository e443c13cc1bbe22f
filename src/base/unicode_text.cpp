/*
 * Decodes UTF-8 one code point at a time, classifies code points by fixed ranges and by sorted
 * range tables, and rewrites text so that controls, invisible and separator characters and
 * malformed bytes show up as escapes. escape_unseen drives the rest: it decodes each code point,
 * picks an escape or copies the original bytes, and may stop after a set number of characters with
 * a count of what was left out.
 */
#include "base/unicode_text.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/utf8.hpp"

namespace qel::base {
namespace {

struct CodeRange {
  char32_t first, last;
};

#include "base/unicode_tables.inc"

// The table must be sorted by first with no overlaps. upper_bound finds the first range that
// starts after c, so only the range before it can hold c. With {0x10,0x20},{0x30,0x40}, c=0x35
// lands in the second range, while c=0x25 falls after 0x20 and is not found.
template <std::size_t N>
bool in(const CodeRange (&table)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t value, const CodeRange& range) { return value < range.first; });
  return it != std::begin(table) && c <= std::prev(it)->last;
}

void append_hex(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  int n = std::snprintf(buffer, sizeof buffer, format, value);
  out.append(buffer, static_cast<std::size_t>(n));
}

// Spaces, which end a log field.
bool unicode_blank(char32_t c) {
  return c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view unicode_version() { return kUnicodeVersion; }

bool invisible(char32_t c) { return (c >= 0xFFF9 && c <= 0xFFFB) || in(kDefaultIgnorable, c); }

bool bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

bool emoji(char32_t c) { return in(kEmoji, c); }
bool emoji_modifier(char32_t c) { return in(kEmojiModifier, c); }
bool extended_pictographic(char32_t c) { return in(kExtendedPictographic, c); }

// Requires at < text.size(). A malformed byte yields kNotUtf8 with length 1, so the caller escapes
// that byte alone and resumes at the next one. Worked case: C3 A9 gives (0x03<<6)|0x29 = 0xE9.
char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t& length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  if (p[0] < 0x80) {
    length = 1;
    return p[0];
  }
  length = utf8_sequence(p, end);
  switch (length) {
    case 2: return static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
    case 3: return static_cast<char32_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    case 4:
      return static_cast<char32_t>(((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                                   (p[3] & 0x3F));
    default: length = 1; return kNotUtf8;
  }
}

std::string escape_unseen(std::string_view text, EscapeStyle style) {
  std::string out;
  out.reserve(text.size());
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    char32_t c = decode_utf8(text, i, length);
    // A max_chars of 0 means no cap. Otherwise, with max_chars 3, "abcdef" becomes "abc…[3 more
    // characters]"; each malformed byte counts as one character.
    if (style.max_chars && shown == style.max_chars) {
      std::size_t rest = 0;
      for (std::size_t j = i; j < text.size(); j += length) {
        decode_utf8(text, j, length);
        ++rest;
      }
      out += "…[" + std::to_string(rest) + " more characters]";
      break;
    }
    ++shown;
    // When set, this replacement takes space, DEL and every C0 control, \n and \t included, before
    // the escapes below are tried.
    if (style.ascii_controls && (c <= 0x20 || c == 0x7F)) {
      out += style.ascii_controls;
    } else if (c == kNotUtf8) {
      // Escapes the raw byte, not a code point, so a lone 0xFF becomes \xFF.
      append_hex(out, "\\x%02X", static_cast<unsigned char>(text[i]));
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (style.quote && c == '"') {
      out += "\\\"";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || invisible(c) ||
               (style.blanks && unicode_blank(c))) {
      append_hex(out, "\\u{%04X}", static_cast<unsigned>(c));
    } else {
      // Anything else keeps its original bytes.
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace qel::base
