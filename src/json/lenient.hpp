#pragma once
// Field kinds for the platform's loosely typed values. Each is a type with
// its own Codec, so a record only names the kind of a field:
//   LenientInt         count given as 12, "12", " 12 ", "" or null
//   LenientBool        flag given as true, 1, "1", "true", "" or null
//   NullTime           time given as a string, the zero time, or {time, valid}
//   LenientStringList  list whose elements are turned into their text
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace qel::json {

// Removes leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view s);

// Reads a platform answer's body with `read` (text -> a result that tests
// true on success). An empty body reads as null; a body that is just null
// (blanks around it allowed) falls back to an empty list, then an empty
// object, so list answers become [] and all-optional records {}.
template <class Read>
auto with_null_fallbacks(std::string_view body, Read read) {
  if (body.empty()) return read("null");
  if (trim_unicode(body) == "null") {
    if (auto as_null = read("null")) return as_null;
    if (auto as_list = read("[]")) return as_list;
    return read("{}");
  }
  return read(body);
}

struct LenientInt {
  std::optional<std::int64_t> value;
};

struct LenientBool {
  std::optional<bool> value;
};

struct NullTime {
  Opt<std::string> time;
  Opt<bool> valid;
};

struct LenientStringList {
  std::vector<std::string> items;
};

template <>
struct Codec<LenientInt> {
  static constexpr bool optional = true;
  static bool decode(const Value& v, LenientInt& out, DecodeError& err);
  static bool read(Reader& r, LenientInt& out);
  static bool present(const LenientInt& n) { return n.value.has_value(); }
  static void encode(std::string& out, const LenientInt& n) { write_int(out, *n.value); }
  [[gnu::cold]] static Value schema(SchemaBuilder&) { return {{"type", "integer"}}; }
};

template <>
struct Codec<LenientBool> {
  static constexpr bool optional = true;
  static bool decode(const Value& v, LenientBool& out, DecodeError& err);
  static bool read(Reader& r, LenientBool& out);
  static bool present(const LenientBool& b) { return b.value.has_value(); }
  static void encode(std::string& out, const LenientBool& b) { out += *b.value ? "true" : "false"; }
  [[gnu::cold]] static Value schema(SchemaBuilder&) { return {{"type", "boolean"}}; }
};

// NullTime's own decoder accepts the string forms besides the record form; it
// is always held as Opt<NullTime>, so null never reaches it.
template <>
struct Codec<NullTime> {
  static bool decode(const Value& v, NullTime& out, DecodeError& err);
  static bool read(Reader& r, NullTime& out);
  static void encode(std::string& out, const NullTime& t);
  [[gnu::cold]] static Value schema(SchemaBuilder&) {
    return {{"additionalProperties", false},
            {"properties", {{"time", {{"type", "string"}}}, {"valid", {{"type", "boolean"}}}}},
            {"type", "object"}};
  }
};

template <>
struct Codec<LenientStringList> {
  static bool decode(const Value& v, LenientStringList& out, DecodeError& err);
  static bool read(Reader& r, LenientStringList& out);
  static void encode(std::string& out, const LenientStringList& list) {
    Codec<std::vector<std::string>>::encode(out, list.items);
  }
  [[gnu::cold]] static Value schema(SchemaBuilder& b) { return Codec<std::vector<std::string>>::schema(b); }
};

}  // namespace qel::json
