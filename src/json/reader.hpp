#pragma once
// A pull reader over JSON text: the fast path decodes an answer straight
// from it into the answer record (Codec<T>::read in record.hpp), without a
// document tree.
//
// It accepts nothing that the JSON library's parse (json::parse_full)
// refuses (the same grammar, blanks, UTF-8 ranges, escapes, surrogate pairs
// and nesting limit) and it only says whether reading worked. When it did not, the caller decodes the text again
// through json::parse and Codec<T>::decode, which find and word the fault;
// so the reader may give up on anything unusual, it just must not let
// through what the slow path would refuse.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "json/plain_text.hpp"

namespace qel::json {

// A number classed as the JSON library's parse classes it: a literal with a
// fraction or an exponent is a float, an integer literal is signed when it
// starts with '-' and unsigned otherwise. An integer beyond 64 bits (a float
// to the library) or a float beyond the double range is refused.
struct Number {
  enum class Kind { Signed, Unsigned, Float };
  Kind kind = Kind::Unsigned;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

class Reader {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object, Bad };

  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  // The kind of the next value, from its first byte (blanks skipped).
  // Asked before nearly every value, so inline, through a table; a blank
  // is Bad there, so blanks are only looked for when the byte is not a
  // value's first.
  [[gnu::always_inline]] Kind peek() {
    if (p_ < end_ && kKindByFirstByte[*p_] != Kind::Bad) return kKindByFirstByte[*p_];
    skip_blanks();
    return p_ == end_ ? Kind::Bad : kKindByFirstByte[*p_];
  }

  // Each reads the next value, which must be of its kind.
  bool null();
  bool boolean(bool& out);
  bool number(Number& out);
  bool string(std::string& out);
  // Reads a string as its text without copying it: a view of the input when
  // the string holds no escape (`plain` is then true: the text has no quote,
  // backslash or control character), otherwise the text unescaped into a
  // buffer that the next such string reuses.
  [[gnu::always_inline]] bool text(std::string_view& out, bool& plain) { return unescaped(out, plain, text_buffer_); }

  // Reads an object, calling `member(std::string_view key)` for each member
  // in order; it must read or skip the member's value and may return false
  // to give up. The key stays valid only until the value has been read.
  template <class Member>
  bool object(Member&& member);

  // Reads an array, calling `element()` to read each element.
  template <class Element>
  bool array(Element&& element);

  // Reads and checks the next value, whatever it is.
  bool skip();

  // True when only blanks are left.
  bool finish();
  // How many bytes are left to read.
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

 private:
  // Every blank is at most ' '. Answers are compact JSON nearly always, so
  // the readers below look at the byte they want first and come here only
  // when it is not there: passing over no blanks before every token was a
  // tenth of the cost of reading a list.
  [[gnu::always_inline]] void skip_blanks() {
    while (p_ < end_ && *p_ <= ' ' && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Takes `c` if it comes next, blanks skipped. Inline: every separator and
  // bracket goes through it.
  [[gnu::always_inline]] bool take(char c) {
    if (p_ < end_ && *p_ == static_cast<unsigned char>(c)) {
      ++p_;
      return true;
    }
    skip_blanks();
    if (p_ == end_ || *p_ != static_cast<unsigned char>(c)) return false;
    ++p_;
    return true;
  }
  // Takes an opening or closing bracket, keeping count of the nesting.
  [[gnu::always_inline]] bool open(char bracket) {
    if (depth_ >= kMaxDepth || !take(bracket)) return false;
    ++depth_;
    return true;
  }
  [[gnu::always_inline]] bool close(char bracket) {
    if (!take(bracket)) return false;
    --depth_;
    return true;
  }
  // The bytes between the quotes of the next string, checked; `escaped`
  // tells whether they hold a backslash escape. Most strings (every key)
  // are short and plain ASCII, so those are found here, inline; the others
  // take the whole way (any_string).
  [[gnu::always_inline]] bool raw_string(std::string_view& raw, bool& escaped) {
#if defined(QEL_JSON_SSE2)
    if (p_ == end_ || *p_ != '"') skip_blanks();
    if (p_ < end_ && *p_ == '"') {
      if (int at = short_plain_string(p_ + 1, end_); at >= 0) {
        raw = std::string_view(reinterpret_cast<const char*>(p_ + 1), static_cast<std::size_t>(at));
        escaped = false;
        p_ += at + 2;
        return true;
      }
    }
#endif
    return any_string(raw, escaped);
  }
  bool any_string(std::string_view& raw, bool& escaped);
  [[gnu::always_inline]] bool key(std::string_view& out) {
    bool plain;
    return unescaped(out, plain, key_buffer_);
  }
  // The next string's text: a view of the input, or unescaped into `buffer`.
  // Inline with the short plain string it nearly always finds: as a call,
  // saving and restoring registers cost more than finding the string.
  [[gnu::always_inline]] bool unescaped(std::string_view& out, bool& plain, std::string& buffer) {
    bool escaped;
    if (!raw_string(out, escaped)) return false;
    plain = !escaped;
    if (escaped) out = unescape(out, buffer);
    return true;
  }
  // The text of a string's inside that holds escapes, put into `buffer`.
  static std::string_view unescape(std::string_view raw, std::string& buffer);
  bool literal(std::string_view word);

  static constexpr auto kKindByFirstByte = [] {
    std::array<Kind, 256> kinds{};
    kinds.fill(Kind::Bad);
    kinds['n'] = Kind::Null;
    kinds['t'] = kinds['f'] = Kind::Boolean;
    kinds['"'] = Kind::String;
    kinds['['] = Kind::Array;
    kinds['{'] = Kind::Object;
    kinds['-'] = Kind::Number;
    for (int c = '0'; c <= '9'; ++c) kinds[c] = Kind::Number;
    return kinds;
  }();

  const unsigned char* p_;
  const unsigned char* end_;
  std::size_t depth_ = 0;
  std::string key_buffer_;   // a key that had escapes, unescaped
  std::string text_buffer_;  // the same for text()
};

// What reading a document tree does with a key repeated in one object: keep
// the last value, or give up (json::read_tree, whose tree must be
// json::parse_full's, which marks the repeat).
enum class RepeatedKey { KeepLast, GiveUp };

// Reads the next value into a document tree, the one the library's parse
// builds: numbers of the kind it gives them (Number is classed to match),
// strings unescaped the same way.
bool read_tree_value(Reader& r, Value& out, RepeatedKey repeated);

template <class Member>
bool Reader::object(Member&& member) {
  if (!open('{')) return false;
  if (close('}')) return true;
  do {
    std::string_view name;
    if (!key(name) || !take(':') || !member(name)) return false;
  } while (take(','));
  return close('}');
}

template <class Element>
bool Reader::array(Element&& element) {
  if (!open('[')) return false;
  if (close(']')) return true;
  do {
    if (!element()) return false;
  } while (take(','));
  return close(']');
}

}  // namespace qel::json
