#include "json/untrusted_text.hpp"

#include "base/unicode_text.hpp"
#include "json/write.hpp"

namespace qel::json {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentation = 0xFE0F;

// `text`, well-formed UTF-8.
std::string strip_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t previous = 0;  // the last character kept
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    char32_t c = base::decode_utf8(text, i, length);
    bool drop = base::invisible(c);
    if (c == kEmojiPresentation) {
      // Asks for the emoji form of the character before it: one, right after an emoji.
      drop = !base::emoji(previous);
    } else if (c == kZeroWidthJoiner) {
      // Joins two pictographs into one (a family, a profession).
      std::size_t next_length = 1;
      char32_t next = i + length < text.size() ? base::decode_utf8(text, i + length, next_length) : 0;
      bool after_emoji = base::extended_pictographic(previous) || base::emoji_modifier(previous) ||
                         previous == kEmojiPresentation;
      drop = !(after_emoji && base::extended_pictographic(next));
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
    // Lead bytes of every invisible character: C2 (U+00AD), CD (U+034F), D8
    // (U+061C), E1 (U+115F..U+180F), E2 (U+20xx), E3 (U+3164), EF (U+FE00..
    // U+FFFB), F0 (U+1BCA0.., U+1D173..), F3 (tags, variation selectors).
    // A malformed sequence hides none: it is repaired into U+FFFD.
    switch (c) {
      case 0xC2: case 0xCD: case 0xD8: case 0xE1: case 0xE2: case 0xE3: case 0xEF: case 0xF0: case 0xF3:
        return true;
      default:
        break;
    }
    if (markdown && c == '<') return true;
  }
  return false;
}

std::string strip_untrusted(std::string_view text, bool markdown) {
  std::string out = valid_utf8(text) ? strip_characters(text) : strip_characters(utf8_lossy(text));
  if (markdown) out = strip_comments(std::move(out));
  return out;
}

}  // namespace qel::json
