#include "startup/config_utf8.hpp"

#include <cstddef>
#include <vector>

namespace qel::startup {
namespace {

// The code point that starts at text[i] in valid UTF-8, and its length.
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return c;
}

// The holes of the parser's white-space table.
bool misread(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x2FFF) || (c >= 0x3001 && c <= 0x3057) ||
         (c >= 0xFB26 && c <= 0xFEFE);
}

// The letters past ASCII that the parser takes for blanks between tokens,
// as it takes ' ' (a byte order mark included, at the start or anywhere).
bool parser_blank(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
         (c >= 0x205F && c <= 0x2060) || c == 0x3000 || c == 0xFEFF;
}

// Everything the parser may take for white space (a superset): its blanks,
// its line breaks, and the whole punctuation block round U+2000.
bool may_be_white_space(char32_t c) {
  return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r') || c == 0x85 || (c >= 0x2000 && c <= 0x2060) ||
         parser_blank(c);
}

// Follows keys, values, strings and comments like the parser, leaning to
// "outside a string" where the two could differ: a quote opens a string only
// at the start of a key or value (a quote inside a value such as `1"x` is
// part of what the parser scans and then refuses).
class MisreadScanner {
 public:
  explicit MisreadScanner(std::string_view text) : text_(text) {}

  bool run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (static_cast<unsigned char>(c) >= 0x80) {
        std::size_t length = 0;
        const char32_t letter = code_point_at(text_, pos_, length);
        if (misread(letter)) return false;
        pos_ += length;
        // After a blank the next quote opens a string, for the parser as
        // after ' '. Missing that once would take the string's closing quote
        // for an opening one, and what follows it for the inside of a string.
        token_start_ = parser_blank(letter);
        continue;
      }
      if ((c == '"' || c == '\'') && token_start_) {
        if (!skip_string()) return false;
        token_start_ = false;
        continue;
      }
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        continue;
      }
      ++pos_;
      step(c);
    }
    return true;
  }

 private:
  void step(char c) {
    if (c == '\n') {
      if (open_.empty()) in_value_ = false;
      token_start_ = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      token_start_ = true;
    } else if (!in_value_) {
      // A key, a table header or the end of an inline table.
      if (c == '=') in_value_ = true;
      if (c == '}') close();
      token_start_ = c == '=' || c == '.' || c == '[' || c == ',';
    } else if (token_start_ && (c == '[' || c == '{')) {
      open_.push_back(c);
      in_value_ = c == '[';
    } else if (c == ',' || c == ']' || c == '}') {
      if (c == ',') {
        in_value_ = open_.empty() || open_.back() == '[';  // an inline table's next key, or an array's next value
      } else {
        close();
      }
      token_start_ = c == ',';
    } else {
      token_start_ = false;  // inside a value the parser scans up to its end
    }
  }

  // The end of an array or inline table is the end of a value.
  void close() {
    if (!open_.empty()) open_.pop_back();
    in_value_ = true;
  }

  std::size_t quote_run(char quote) const {
    std::size_t n = 0;
    while (pos_ + n < text_.size() && text_[pos_ + n] == quote) ++n;
    return n;
  }

  // Moves past the string that starts here; false when a backslash in a
  // multi-line basic string is followed, after white space, by a character
  // the parser misreads.
  bool skip_string() {
    const char quote = text_[pos_];
    const bool basic = quote == '"';
    const std::size_t opening = quote_run(quote);
    if (opening == 2) {  // the empty string
      pos_ += 2;
      return true;
    }
    const bool multiline = opening >= 3;
    pos_ += multiline ? 3 : 1;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (basic && c == '\\') {
        if (multiline) {
          std::size_t next = pos_ + 1, length = 0;
          while (next < text_.size() && may_be_white_space(code_point_at(text_, next, length))) next += length;
          if (next < text_.size() && misread(code_point_at(text_, next, length))) return false;
        }
        pos_ += 2;
        continue;
      }
      if (c == quote) {
        if (!multiline) {
          ++pos_;
          return true;
        }
        const std::size_t run = quote_run(quote);
        pos_ += run < 5 ? run : 5;
        if (run >= 3) return true;
        continue;
      }
      if (c == '\n' && !multiline) return true;  // unterminated; the parser refuses it here
      ++pos_;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool in_value_ = false;     // after a key's `=` or inside an array, rather than in a key or header
  bool token_start_ = true;   // nothing of the current key or value read yet
  std::vector<char> open_;    // the arrays ('[') and inline tables ('{') around
};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // The allowed range of the second byte narrows for the leads that could
    // otherwise start an overlong form, a surrogate or a value past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

bool toml_misread_free(std::string_view text) { return MisreadScanner(text).run(); }

}  // namespace qel::startup
