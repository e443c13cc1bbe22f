/*
 * Decodes fields whose upstream JSON comes in loose shapes: integers that may arrive as strings,
 * flags given as words or numbers, a time given as a string or as a {time, valid} object, and
 * string lists holding other values. Each type has a decode from a parsed Value, which reports why
 * it failed, and a read from the streaming Reader, which only returns false. Strings are trimmed
 * of ASCII and wider Unicode white space by trim_unicode before parsing. Text that trims to
 * nothing means no value for integers and false for flags.
 */
#include "json/lenient.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

namespace qel::json {
namespace {

// These name the accepted forms in the mismatch message when a value's JSON type is none the
// decoder takes.
constexpr std::string_view kIntExpected = "integer, string containing integer, empty string, or null";
constexpr std::string_view kBoolExpected = R"(bool, string "0"/"1"/"true"/"false"/"", integer 0/1, or null)";

// Unicode white space beyond ASCII: NEL, NBSP, U+1680, U+2000–U+200A,
// U+2028/9, U+202F, U+205F and U+3000, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Only these six ASCII characters count; wider white space is matched against kWideSpaces.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Length of the white-space character at the front (or back) of `s`, 0 if none.
std::size_t space_prefix(std::string_view s) {
  // Returns the byte length of one whole sequence, e.g. 3 for U+3000, so trimming removes whole
  // characters.
  if (s.empty()) return 0;
  if (ascii_space(s.front())) return 1;
  for (auto w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t space_suffix(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.back())) return 1;
  for (auto w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

// The integer a lenient text holds (trimmed, not empty), or why it holds
// none: a single optional sign, then ASCII digits only, within i64.
const char* parse_i64(std::string_view text, std::int64_t& out) {
  // The caller must pass non-empty text, since front() is read before any length check; both
  // callers trim and return early on empty text first.
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign with no digits, such as "-", fails here, as does an inner space or a decimal point.
  if (digits.empty()) return "invalid digit found in string";
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
  }
  std::int64_t value = 0;
  for (char c : digits) {
    int d = c - '0';
    // Checking the bound before multiplying keeps value from overflowing. For 9223372036854775808,
    // the last 8 finds value 922337203685477580 above (max − 8) / 10 = 922337203685477579 and
    // fails. Building negatives downward lets -9223372036854775808 parse exactly.
    if (!negative) {
      if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return "number too large to fit in target type";
      value = value * 10 + d;
    } else {
      if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return "number too small to fit in target type";
      value = value * 10 - d;
    }
  }
  out = value;
  return nullptr;
}

// The flag a lenient text names (trimmed), or nothing for other words.
std::optional<bool> bool_word(std::string_view text) {
  // Only these exact spellings are taken, so "yes" or "TrUe" give nothing; empty text counts as
  // false.
  if (text == "1" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text.empty() || text == "0" || text == "false" || text == "FALSE" || text == "False") return false;
  return std::nullopt;
}

// This exact string, untrimmed, reads as valid = false with no time set.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

}  // namespace

// Strips whole white-space characters from both ends until none remains; text of only spaces
// becomes empty.
std::string_view trim_unicode(std::string_view s) {
  while (auto n = space_prefix(s)) s.remove_prefix(n);
  while (auto n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

bool Codec<LenientInt>::decode(const Value& v, LenientInt& out, DecodeError& err) {
  // Cleared first, so a null, an empty string or any failure leaves no value.
  out.value.reset();
  switch (v.type()) {
    case Value::value_t::null: return true;
    case Value::value_t::number_integer: out.value = v.get<std::int64_t>(); return true;
    // Unsigned values above the i64 maximum fail rather than wrap; floats fall to the default case
    // and mismatch.
    case Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(err, "u64 " + std::to_string(u) + " overflows i64");
      }
      out.value = static_cast<std::int64_t>(u);
      return true;
    }
    case Value::value_t::string: {
      std::string_view text = trim_unicode(v.get_ref<const std::string&>());
      // Text that trims to nothing, like "  ", is accepted as no value, not as zero.
      if (text.empty()) return true;
      std::int64_t value;
      if (const char* why = parse_i64(text, value)) {
        return fail(err, "parse " + quote_string(text) + " as i64: " + why);
      }
      out.value = value;
      return true;
    }
    default: return mismatch(err, v, kIntExpected);
  }
}

bool Codec<LenientBool>::decode(const Value& v, LenientBool& out, DecodeError& err) {
  out.value.reset();
  switch (v.type()) {
    case Value::value_t::null: return true;
    case Value::value_t::boolean: out.value = v.get<bool>(); return true;
    // Any nonzero integer is true, not only 1; e.g. 2 reads as true.
    case Value::value_t::number_integer: out.value = v.get<std::int64_t>() != 0; return true;
    case Value::value_t::number_unsigned: out.value = v.get<std::uint64_t>() != 0; return true;
    case Value::value_t::string: {
      std::string_view text = trim_unicode(v.get_ref<const std::string&>());
      // An unrecognised word fails with the trimmed text quoted; an empty string gives false.
      out.value = bool_word(text);
      if (!out.value) return fail(err, "expected bool-like string, got " + quote_string(text));
      return true;
    }
    default: return mismatch(err, v, kBoolExpected);
  }
}

bool Codec<NullTime>::decode(const Value& v, NullTime& out, DecodeError& err) {
  // Reset first, so the string form sets time and valid together and the object form sets only
  // what it holds.
  out = NullTime{};
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (text == kZeroTime) {
      out.valid = false;
    } else {
      out.time = text;
      out.valid = true;
    }
    return true;
  }
  if (v.is_object()) {
    DecodeError inner;
    // A missing key is decoded as null. The inner error is dropped, and any failure gives the
    // single untagged-enum message below.
    if (Codec<Opt<std::string>>::decode(v.contains("time") ? v["time"] : Value(), out.time, inner) &&
        Codec<Opt<bool>>::decode(v.contains("valid") ? v["valid"] : Value(), out.valid, inner) &&
        !v.contains("\xfftime") && !v.contains("\xffvalid")) {
      return true;
    }
  }
  return fail(err, "data did not match any variant of untagged enum Repr");
}

// Writes only the members that are set, e.g. the zero time as {"valid":false} and an empty
// NullTime as {}.
void Codec<NullTime>::encode(std::string& out, const NullTime& t) {
  out += '{';
  if (t.time) {
    out += "\"time\":";
    write_string(out, *t.time);
  }
  if (t.valid) {
    if (t.time) out += ',';
    out += "\"valid\":";
    out += *t.valid ? "true" : "false";
  }
  out += '}';
}

bool Codec<LenientStringList>::decode(const Value& v, LenientStringList& out, DecodeError& err) {
  if (!v.is_array()) return mismatch(err, v, "a sequence");
  out.items.clear();
  for (const auto& element : v) {
    // A null element becomes an empty string and any non-string becomes its to_text form, so the
    // element count is preserved.
    if (element.is_null()) {
      out.items.emplace_back();
    } else if (element.is_string()) {
      out.items.push_back(element.get<std::string>());
    } else {
      out.items.push_back(to_text(element));
    }
  }
  return true;
}

// The fast readers below accept what the decoders above accept, with the
// same results, and give up on everything else.

bool Codec<LenientInt>::read(Reader& r, LenientInt& out) {
  out.value.reset();
  switch (r.peek()) {
    case Reader::Kind::Null: return r.null();
    // A float, or an unsigned value above the i64 maximum, leaves out.value empty and so fails.
    case Reader::Kind::Number: {
      Number n;
      if (!r.number(n)) return false;
      if (n.kind == Number::Kind::Signed) {
        out.value = n.i;
      } else if (n.kind == Number::Kind::Unsigned &&
                 n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.value = static_cast<std::int64_t>(n.u);
      }
      return out.value.has_value();
    }
    case Reader::Kind::String: {
      std::string text;
      if (!r.string(text)) return false;
      std::string_view trimmed = trim_unicode(text);
      if (trimmed.empty()) return true;
      std::int64_t value;
      if (parse_i64(trimmed, value)) return false;
      out.value = value;
      return true;
    }
    default: return false;
  }
}

bool Codec<LenientBool>::read(Reader& r, LenientBool& out) {
  out.value.reset();
  switch (r.peek()) {
    case Reader::Kind::Null: return r.null();
    case Reader::Kind::Boolean: return r.boolean(out.value.emplace());
    case Reader::Kind::Number: {
      Number n;
      // Floats fail here, as they mismatch in decode.
      if (!r.number(n) || n.kind == Number::Kind::Float) return false;
      out.value = n.kind == Number::Kind::Signed ? n.i != 0 : n.u != 0;
      return true;
    }
    case Reader::Kind::String: {
      std::string text;
      if (!r.string(text)) return false;
      out.value = bool_word(trim_unicode(text));
      return out.value.has_value();
    }
    default: return false;
  }
}

bool Codec<NullTime>::read(Reader& r, NullTime& out) {
  out = NullTime{};
  switch (r.peek()) {
    case Reader::Kind::String: {
      std::string text;
      if (!r.string(text)) return false;
      if (text == kZeroTime) {
        out.valid = false;
      } else {
        out.time = std::move(text);
        out.valid = true;
      }
      return true;
    }
    case Reader::Kind::Object: {
      // A repeated time or valid key fails through exchange, and other keys are skipped. An empty
      // object gives an unset NullTime.
      bool seen_time = false, seen_valid = false;
      return r.object([&](std::string_view key) {
        if (key == "time") return !std::exchange(seen_time, true) && Codec<Opt<std::string>>::read(r, out.time);
        if (key == "valid") return !std::exchange(seen_valid, true) && Codec<Opt<bool>>::read(r, out.valid);
        return r.skip();
      });
    }
    default: return false;
  }
}

bool Codec<LenientStringList>::read(Reader& r, LenientStringList& out) {
  out.items.clear();
  return r.array([&] {
    switch (r.peek()) {
      case Reader::Kind::Null: out.items.emplace_back(); return r.null();
      case Reader::Kind::String: return r.string(out.items.emplace_back());
      // Any other element is read whole into a Value and converted with to_text, giving the same
      // text decode produces.
      default: {
        Value element;
        if (!Codec<Value>::read(r, element)) return false;
        out.items.push_back(to_text(element));
        return true;
      }
    }
  });
}

}  // namespace qel::json
