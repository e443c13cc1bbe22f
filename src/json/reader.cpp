#include "json/reader.hpp"

#include <system_error>
#include <cmath>
#include <cstring>
#include <limits>

#include <fast_float/fast_float.h>

#include "json/plain_text.hpp"
#include "base/utf8.hpp"
#include "json/write.hpp"

namespace qel::json {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether the decimal text [first, last) was within double's range: a
// magnitude past the largest double reads as infinity, and a non-zero one
// below half the smallest subnormal as zero. Both are refused, as
// std::from_chars refuses them (result_out_of_range).
bool in_double_range(const char* first, const char* last, double value) {
  if (std::isinf(value)) return false;
  if (value != 0) return true;
  for (const char* p = first; p < last && *p != 'e' && *p != 'E'; ++p) {
    if (*p >= '1' && *p <= '9') return false;
  }
  return true;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u" at `p`, or -1.
long hex4(const unsigned char* p, const unsigned char* end) {
  if (end - p < 4) return -1;
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Length of the escape at `p` (which holds the backslash): 2, 6, or 12 for a
// surrogate pair; 0 when it is malformed, a lone surrogate included.
std::size_t escape_length(const unsigned char* p, const unsigned char* end) {
  if (end - p < 2) return 0;
  switch (p[1]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return 2;
    case 'u': break;
    default: return 0;
  }
  long unit = hex4(p + 2, end);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return 0;
  if (unit < 0xD800 || unit > 0xDBFF) return 6;
  if (end - p < 12 || p[6] != '\\' || p[7] != 'u') return 0;
  long low = hex4(p + 8, end);
  return low >= 0xDC00 && low <= 0xDFFF ? 12 : 0;
}

void append_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Unescapes the inside of a string that any_string already checked.
void unescape_into(std::string_view raw, std::string& out) {
  out.clear();
  auto p = reinterpret_cast<const unsigned char*>(raw.data());
  const auto* end = p + raw.size();
  while (p < end) {
    const auto* run = p;
    while (p < end && *p != '\\') ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    switch (p[1]) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned long cp = static_cast<unsigned long>(hex4(p + 2, end));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(hex4(p + 8, end)) - 0xDC00);
          p += 6;
        }
        append_utf8(out, cp);
        p += 6;
        continue;
      }
      default: out += static_cast<char>(p[1]);  // '"', '\\' or '/'
    }
    p += 2;
  }
}

}  // namespace

bool Reader::literal(std::string_view word) {
  skip_blanks();
  if (remaining() < word.size()) return false;
  // Words are four or five letters: the first four are compared as one
  // word, the fifth on its own.
  std::uint32_t have, want;
  std::memcpy(&have, p_, 4);
  std::memcpy(&want, word.data(), 4);
  if (have != want || (word.size() == 5 && p_[4] != static_cast<unsigned char>(word[4]))) return false;
  p_ += word.size();
  return true;
}

bool Reader::null() { return literal("null"); }

bool Reader::boolean(bool& out) {
  // The first letter tells which word to expect.
  out = peek() == Kind::Boolean && *p_ == 't';
  return out ? literal("true") : literal("false");
}

bool Reader::number(Number& out) {
  skip_blanks();
  const unsigned char* start = p_;
  bool negative = p_ < end_ && *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_ || !is_digit(*p_)) return false;
  std::uint64_t value = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
  } else {
    // value * 10 + digit overflows exactly when value is above max / 10, or
    // equal to it with a digit above max % 10 (a division per digit cost
    // more than the rest of reading the number).
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; p_ < end_ && is_digit(*p_); ++p_) {
      unsigned digit = *p_ - '0';
      if (value > kMax / 10 || (value == kMax / 10 && digit > kMax % 10)) overflow = true;
      value = value * 10 + digit;
    }
  }
  bool is_float = false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (is_float) {
    // Correctly rounded, as the C library's strtod behind the JSON library's
    // parse (json::parse_full) is. fast_float rather than std::from_chars:
    // the libc++ that macOS ships has no from_chars for double.
    auto first = reinterpret_cast<const char*>(start), last = reinterpret_cast<const char*>(p_);
    auto [end, error] = fast_float::from_chars(first, last, out.d);
    out.kind = Number::Kind::Float;
    return error == std::errc() && end == last && in_double_range(first, last, out.d);
  }
  if (overflow) return false;
  if (!negative) {
    out.kind = Number::Kind::Unsigned;
    out.u = value;
    return true;
  }
  constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (value > kMinMagnitude) return false;
  out.kind = Number::Kind::Signed;
  out.i = value == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  return true;
}

bool Reader::any_string(std::string_view& raw, bool& escaped) {
  if (!take('"')) return false;
  const unsigned char* start = p_;
  escaped = false;
  bool multibyte = false;
  for (;;) {
    p_ = skip_text(p_, end_, multibyte);
    if (p_ == end_) return false;
    unsigned char c = *p_;
    if (c == '"') {
      break;
    } else if (c == '\\') {
      std::size_t n = escape_length(p_, end_);
      if (n == 0) return false;
      escaped = true;
      p_ += n;
    } else {
      return false;  // a control character
    }
  }
  // The text between the quotes, escapes included (they are ASCII), must be
  // UTF-8; a sequence cut short by the closing quote is not.
  raw = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
  if (multibyte && !valid_utf8(raw)) return false;
  ++p_;
  return true;
}

bool Reader::string(std::string& out) {
  std::string_view raw;
  bool escaped;
  if (!raw_string(raw, escaped)) return false;
  if (escaped) {
    unescape_into(raw, out);
  } else {
    out.assign(raw);
  }
  return true;
}

std::string_view Reader::unescape(std::string_view raw, std::string& buffer) {
  unescape_into(raw, buffer);
  return buffer;
}

bool Reader::skip() {
  switch (peek()) {
    case Kind::Null: return null();
    case Kind::Boolean: return literal(*p_ == 't' ? "true" : "false");  // peek saw the letter
    case Kind::Number: {
      Number ignored;
      return number(ignored);
    }
    case Kind::String: {
      std::string_view raw;
      bool escaped;
      return raw_string(raw, escaped);
    }
    case Kind::Array: return array([&] { return skip(); });
    case Kind::Object: return object([&](std::string_view) { return skip(); });
    case Kind::Bad: return false;
  }
  return false;
}

bool read_tree_value(Reader& r, Value& out, RepeatedKey repeated) {
  switch (r.peek()) {
    case Reader::Kind::Null: out = nullptr; return r.null();
    case Reader::Kind::Boolean: {
      bool b;
      if (!r.boolean(b)) return false;
      out = b;
      return true;
    }
    case Reader::Kind::Number: {
      Number n;
      if (!r.number(n)) return false;
      switch (n.kind) {
        case Number::Kind::Signed: out = n.i; break;
        case Number::Kind::Unsigned: out = n.u; break;
        case Number::Kind::Float: out = n.d; break;
      }
      return true;
    }
    case Reader::Kind::String: {
      std::string text;
      if (!r.string(text)) return false;
      out = std::move(text);
      return true;
    }
    case Reader::Kind::Array:
      out = Value::array();
      return r.array([&] { return read_tree_value(r, out.emplace_back(), repeated); });
    case Reader::Kind::Object: {
      out = Value::object();
      auto& members = out.get_ref<Value::object_t&>();
      return r.object([&](std::string_view key) {
        auto [at, added] = members.try_emplace(std::string(key));
        return (added || repeated == RepeatedKey::KeepLast) && read_tree_value(r, at->second, repeated);
      });
    }
    case Reader::Kind::Bad: return false;
  }
  return false;
}

bool Reader::finish() {
  skip_blanks();
  return p_ == end_;
}

}  // namespace qel::json
