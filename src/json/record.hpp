#pragma once
// One declarative field list per record. A record is a plain struct plus
//
//   QEL_FIELDS(Label, color, description, id, name);            // answers, bodies
//   QEL_INPUT(GetIssueInput, (repo, "仓库路径"), (number, "Issue 编号"));  // tool inputs
//
// and everything else is derived from that list by the generic `Codec`s
// below: decoding (absent and null leave a field absent, unknown keys are
// skipped, a repeated known key is an error, kinds are strict unless the
// field's type says otherwise), compact encoding in list order with absent
// fields left out, and the JSON Schemas (each Codec's `schema`, put together
// by json/record_schema.hpp).
//
// Each Codec decodes twice over: `decode` from a parsed document, with an
// error that says what and where, and `read` straight from the text through
// a Reader, which only says whether it worked. Answers take `read` first and
// fall back to parse + `decode` on any failure (see json::read below), so the
// two must agree on everything `read` accepts.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "json/decode_error.hpp"
#include "json/field_index.hpp"
#include "json/for_each.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"

namespace qel::json {

template <class T>
using Opt = std::optional<T>;
template <class T>
using StrMap = std::map<std::string, T>;  // written in key order; callers must not rely on it
using AnyJson = Value;

// Collects the `$defs` of nested records while a schema is built.
struct SchemaBuilder {
  Value defs = Value::object();
  // The schema describes what the writer writes (an answer) rather than what
  // a decoder accepts (an input): an absent optional field is left out, never
  // written as null, so it is only not required; a record has no members but
  // its fields; and no `format` is named, since validators know none of ours.
  bool output = false;
  // The schema of the compact view (json/compact_fields.hpp): only the
  // fields each record keeps, none of them required (an empty one is left
  // out), and a record that stands for one value described as that value.
  bool compact = false;
  // Adds record T's object schema to `defs`, once (json/record_schema.hpp).
  template <class T>
  void define();
};

// Turns a schema into its nullable form: ["t","null"] for a single type,
// anyOf [schema, {type: null}] for anything else (a $ref).
[[gnu::cold]] Value nullable(Value schema);

template <class T>
struct Codec;

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<std::string> {
  static bool decode(const Value& v, std::string& out, DecodeError& err);
  static bool read(Reader& r, std::string& out) { return r.string(out); }
  static void encode(std::string& out, const std::string& s) { write_string(out, s); }
  [[gnu::cold]] static Value schema(SchemaBuilder&) { return {{"type", "string"}}; }
};

template <>
struct Codec<std::int64_t> {
  static bool decode(const Value& v, std::int64_t& out, DecodeError& err);
  static bool read(Reader& r, std::int64_t& out);
  static void encode(std::string& out, std::int64_t n) { write_int(out, n); }
  [[gnu::cold]] static Value schema(SchemaBuilder& b) {
    if (b.output) return {{"type", "integer"}};
    return {{"format", "int64"}, {"type", "integer"}};
  }
};

template <>
struct Codec<double> {
  static bool decode(const Value& v, double& out, DecodeError& err);
  static bool read(Reader& r, double& out);
  static void encode(std::string& out, double d) { write_double(out, d); }
  [[gnu::cold]] static Value schema(SchemaBuilder& b) {
    if (b.output) return {{"type", "number"}};
    return {{"format", "double"}, {"type", "number"}};
  }
};

template <>
struct Codec<bool> {
  static bool decode(const Value& v, bool& out, DecodeError& err);
  static bool read(Reader& r, bool& out) { return r.boolean(out); }
  static void encode(std::string& out, bool b) { out += b ? "true" : "false"; }
  [[gnu::cold]] static Value schema(SchemaBuilder&) { return {{"type", "boolean"}}; }
};

// Any JSON value, kept as it came (objects write their keys in byte order).
template <>
struct Codec<Value> {
  static bool decode(const Value& v, Value& out, DecodeError&) {
    out = without_markers(v);
    return true;
  }
  static bool read(Reader& r, Value& out);
  static void encode(std::string& out, const Value& v) { write_value(out, v); }
  [[gnu::cold]] static Value schema(SchemaBuilder&) { return Value::object(); }
};

// An input flag with a default: not required, schema "boolean", and absent
// when the caller leaves it out, so the tool can tell "false" from "not given".
struct DefaultedBool {
  std::optional<bool> value;
  bool is_true() const { return value.value_or(false); }
};

template <>
struct Codec<DefaultedBool> {
  static constexpr bool optional = true;
  static bool decode(const Value& v, DefaultedBool& out, DecodeError& err);
  static bool read(Reader& r, DefaultedBool& out) {
    if (r.peek() != Reader::Kind::Null) return r.boolean(out.value.emplace());
    out.value.reset();
    return r.null();
  }
  static bool present(const DefaultedBool& b) { return b.value.has_value(); }
  static void encode(std::string& out, const DefaultedBool& b) { out += *b.value ? "true" : "false"; }
  [[gnu::cold]] static Value schema(SchemaBuilder&) { return {{"type", "boolean"}}; }
};

// ---- wrappers and containers ---------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool optional = true;
  static bool decode(const Value& v, std::optional<T>& out, DecodeError& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::decode(v, out.emplace(), err);
  }
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek() != Reader::Kind::Null) return Codec<T>::read(r, out.emplace());
    out.reset();
    return r.null();
  }
  static bool present(const std::optional<T>& o) { return o.has_value(); }
  static void encode(std::string& out, const std::optional<T>& o) { Codec<T>::encode(out, *o); }
  [[gnu::cold]] static Value schema(SchemaBuilder& b) {
    if (b.output) return Codec<T>::schema(b);
    return nullable(Codec<T>::schema(b));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool decode(const Value& v, std::vector<T>& out, DecodeError& err) {
    if (!v.is_array()) return mismatch(err, v, "a sequence");
    out.clear();
    out.reserve(v.size());
    std::size_t i = 0;
    for (const auto& element : v) {
      if (!Codec<T>::decode(element, out.emplace_back(), err)) {
        err.in_index(i);
        return false;
      }
      ++i;
    }
    return true;
  }
  static bool read(Reader& r, std::vector<T>& out) {
    out.clear();
    return r.array([&] { return Codec<T>::read(r, out.emplace_back()); });
  }
  static void encode(std::string& out, const std::vector<T>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      Codec<T>::encode(out, list[i]);
    }
    out += ']';
  }
  [[gnu::cold]] static Value schema(SchemaBuilder& b) { return {{"items", Codec<T>::schema(b)}, {"type", "array"}}; }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static bool decode(const Value& v, std::map<std::string, T>& out, DecodeError& err) {
    if (!v.is_object()) return mismatch(err, v, "a map");
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (is_duplicate_marker(it.key())) continue;
      if (!Codec<T>::decode(it.value(), out[it.key()], err)) {
        err.in_field(it.key());
        return false;
      }
    }
    return true;
  }
  static bool read(Reader& r, std::map<std::string, T>& out) {
    out.clear();
    return r.object([&](std::string_view key) {
      // A repeated key keeps its last value, as in the parsed document.
      auto [slot, fresh] = out.try_emplace(std::string(key));
      if (!fresh) slot->second = T{};
      return Codec<T>::read(r, slot->second);
    });
  }
  static void encode(std::string& out, const std::map<std::string, T>& map) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      Codec<T>::encode(out, value);
    }
    out += '}';
  }
  [[gnu::cold]] static Value schema(SchemaBuilder& b) {
    return {{"additionalProperties", Codec<T>::schema(b)}, {"type", "object"}};
  }
};

// ---- records ---------------------------------------------------------------

constexpr bool is_plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

template <class T>
constexpr bool is_optional_field() {
  if constexpr (requires { Codec<T>::optional; }) {
    return Codec<T>::optional;
  } else {
    return false;
  }
}

template <class T>
bool is_present(const T& value) {
  if constexpr (requires { Codec<T>::present(value); }) {
    return Codec<T>::present(value);
  } else {
    return true;
  }
}

// Reads the members of record T in the order they come, each known one
// through its entry of `readers` (indexed by field position): a known field
// seen twice or a member that does not read is a failure, unknown members
// are skipped, and every field that is not optional must have come.
template <Record T, class Readers>
bool read_members(Reader& r, T& out, const Readers& readers) {
  constexpr std::size_t n = std::tuple_size_v<decltype(fields_of<T>())>;
  bool seen[n] = {};
  bool members_read = r.object([&](std::string_view key) {
    std::size_t i = field_position<T>(key);
    if (i == n) return r.skip();
    if (std::exchange(seen[i], true)) return false;
    return readers[i](r, out);
  });
  if (!members_read) return false;
  std::size_t index = 0;
  bool complete = true;
  std::apply(
      [&](const auto&... f) {
        ((complete = complete && (seen[index] || is_optional_field<std::remove_cvref_t<decltype(out.*(f.member))>>()),
          ++index),
         ...);
      },
      fields_of<T>());
  return complete;
}

template <Record T>
struct Codec<T> {
  static bool decode(const Value& v, T& out, DecodeError& err) {
    if (!v.is_object()) return mismatch(err, v, "struct " + std::string(name_of<T>()));
    constexpr auto fields = fields_of<T>();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    bool seen[n] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      if (is_duplicate_marker(key)) {
        if (find(fields, marked_key(key)) < n) {
          return fail(err, "duplicate field `" + std::string(marked_key(key)) + "`");
        }
        continue;
      }
      std::size_t index = 0;
      bool ok = true;
      std::apply(
          [&](const auto&... f) {
            ((f.name == key ? (seen[index] = true, ok = decode_member(it.value(), out.*(f.member), err)) : false,
              ++index),
             ...);
          },
          fields);
      if (!ok) {
        err.in_field(key);
        return false;
      }
    }
    std::size_t index = 0;
    bool complete = true;
    std::apply(
        [&](const auto&... f) {
          ((complete && !seen[index] && !is_optional_field<std::remove_cvref_t<decltype(out.*(f.member))>>()
                ? (complete = fail(err, "missing field `" + std::string(f.name) + "`"))
                : false,
            ++index),
           ...);
        },
        fields);
    return complete;
  }

  // Members are taken in the order they come; a known field seen twice or
  // any member that does not read is a failure, unknown members are skipped.
  static bool read(Reader& r, T& out) { return read_members(r, out, kFieldReaders); }

  static void encode(std::string& out, const T& record) {
    out += '{';
    bool first = true;
    std::apply([&](const auto&... f) { (encode_member(out, first, f.name, record.*(f.member)), ...); },
               fields_of<T>());
    out += '}';
  }

  [[gnu::cold]] static Value schema(SchemaBuilder& b) {
    b.define<T>();
    return {{"$ref", "#/$defs/" + std::string(name_of<T>())}};
  }

 private:
  template <class Fields>
  static constexpr std::size_t find(const Fields& fields, std::string_view key) {
    std::size_t index = 0, found = std::tuple_size_v<Fields>;
    std::apply([&](const auto&... f) { ((f.name == key && found == std::tuple_size_v<Fields> ? found = index : 0, ++index), ...); },
               fields);
    return found;
  }

  template <std::size_t I>
  static bool read_field(Reader& r, T& out) {
    static constexpr auto member = std::get<I>(fields_of<T>()).member;
    return Codec<std::remove_cvref_t<decltype(out.*member)>>::read(r, out.*member);
  }

  // read_field for each field, by position.
  static constexpr auto kFieldReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(Reader&, T&), sizeof...(I)>{&read_field<I>...};
  }(std::make_index_sequence<std::tuple_size_v<decltype(fields_of<T>())>>{});

  template <class M>
  static bool decode_member(const Value& v, M& member, DecodeError& err) {
    return Codec<M>::decode(v, member, err);
  }

  // Field names are written as they are, without the look for escapes that
  // every other string gets; the list itself is checked for that at compile time.
  static_assert(std::apply([](const auto&... f) { return (is_plain_name(f.name) && ...); }, fields_of<T>()),
                "a field name must be letters, digits and underscores");

  template <class M>
  static void encode_member(std::string& out, bool& first, std::string_view name, const M& member) {
    if (!is_present(member)) return;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
    Codec<M>::encode(out, member);
  }
};

// ---- entry points ----------------------------------------------------------

template <class T>
Result<T, DecodeError> decode(const Value& v) {
  T out{};
  DecodeError err;
  if (!Codec<T>::decode(v, out, err)) return err;
  return out;
}

// Decodes `text` into T when all of it is as T expects, or gives nothing; the
// caller then learns what is wrong from parse() and decode().
template <class T>
std::optional<T> read(std::string_view text) {
  Reader reader(text);
  std::optional<T> out(std::in_place);
  if (!Codec<T>::read(reader, *out) || !reader.finish()) return std::nullopt;
  return out;
}

template <class T>
std::string encode(const T& value) {
  std::string out;
  Codec<T>::encode(out, value);
  return out;
}

}  // namespace qel::json

#define QEL_FIELD_ENTRY_(m) ::qel::json::field(#m, &Self::m)
#define QEL_INPUT_ENTRY_I_(m, d) ::qel::json::field(#m, &Self::m, d)
#define QEL_INPUT_ENTRY_(p) QEL_INPUT_ENTRY_I_ p

// Declares the field list of record T (answer record or request body).
#define QEL_FIELDS(T, ...)                                                    \
  [[maybe_unused]] constexpr auto qel_record_fields(const T*) {              \
    using Self = T;                                                           \
    return std::make_tuple(QEL_FOR_EACH(QEL_FIELD_ENTRY_, __VA_ARGS__));      \
  }                                                                           \
  [[maybe_unused]] constexpr std::string_view qel_record_name(const T*) { return #T; }

// Declares the field list of a tool input record: (field, "description") pairs.
#define QEL_INPUT(T, ...)                                                     \
  [[maybe_unused]] constexpr auto qel_record_fields(const T*) {              \
    using Self = T;                                                           \
    return std::make_tuple(QEL_FOR_EACH(QEL_INPUT_ENTRY_, __VA_ARGS__));      \
  }                                                                           \
  [[maybe_unused]] constexpr std::string_view qel_record_name(const T*) { return #T; }
