#include "json/untrusted_text.hpp"

#include <cstdint>

namespace qel::json {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;

bool hidden(char32_t c) {
  return (c >= 0xE0000 && c <= 0xE007F) ||                                // tags
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||  // embeddings, overrides, isolates
         c == 0x200E || c == 0x200F || c == 0x061C ||                     // LRM, RLM, ALM
         c == 0x200B || c == 0x200C || (c >= 0x2060 && c <= 0x2064) || (c >= 0x206A && c <= 0x206F) || c == 0xFEFF ||
         c == 0x00AD || c == 0x180E;
}

// Emoji and the characters that extend them inside a sequence.
bool pictographic(char32_t c) {
  return c >= 0x1F000 && c <= 0x1FAFF
             ? true
             : (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
                   c == 0xFE0F || c == 0x20E3 || c == 0x00A9 || c == 0x00AE || c == 0x2122;
}

// The code point at `i` of well-formed UTF-8, and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80 || i + 1 >= s.size()) {
    length = 1;
    return c;
  }
  if (c < 0xE0) {
    length = 2;
    return static_cast<char32_t>(((c & 0x1F) << 6) | (b(1) & 0x3F));
  }
  if (c < 0xF0 && i + 2 < s.size()) {
    length = 3;
    return static_cast<char32_t>(((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
  }
  if (i + 3 < s.size()) {
    length = 4;
    return static_cast<char32_t>(((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F));
  }
  length = 1;
  return c;
}

std::string strip_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t previous = 0;  // the last character kept
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    char32_t c = decode_at(text, i, length);
    bool drop = hidden(c);
    if (c == kZeroWidthJoiner) {
      std::size_t next_length = 1;
      char32_t next = 0;
      // The next character that will be kept.
      for (std::size_t j = i + length; j < text.size(); j += next_length) {
        next = decode_at(text, j, next_length);
        if (!hidden(next)) break;
        next = 0;
      }
      drop = !(pictographic(previous) && pictographic(next));
    }
    if (!drop) {
      out.append(text.substr(i, length));
      previous = c;
    }
    i += length;
  }
  return out;
}

// Removes each `<!-- ... -->`; `<!-->` and `<!--->` close at once, as in
// HTML, and a comment left open runs to the end.
std::string strip_comments(std::string text) {
  for (;;) {
    auto open = text.find("<!--");
    if (open == std::string::npos) return text;
    std::size_t body = open + 4;
    std::size_t end;
    if (text.compare(body, 1, ">") == 0) {
      end = body + 1;
    } else if (text.compare(body, 2, "->") == 0) {
      end = body + 2;
    } else {
      auto close = text.find("-->", body);
      end = close == std::string::npos ? text.size() : close + 3;
    }
    text.erase(open, end - open);
  }
}

}  // namespace

bool may_hold_hidden(std::string_view text, bool markdown) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Lead bytes of every hidden character: C2 (U+00AD), D8 (U+061C), E1
    // (U+180E), E2 (U+20xx), EF (U+FEFF), F3 (tags).
    if (c == 0xC2 || c == 0xD8 || c == 0xE1 || c == 0xE2 || c == 0xEF || c == 0xF3) return true;
    if (markdown && c == '<') return true;
  }
  return false;
}

std::string strip_untrusted(std::string_view text, bool markdown) {
  std::string out = strip_characters(text);
  if (markdown) out = strip_comments(std::move(out));
  return out;
}

}  // namespace qel::json
