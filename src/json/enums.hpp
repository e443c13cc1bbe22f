/*
 * Wraps enumerations carried by answer records. NamedEnum keeps a name and CodeEnum an integer,
 * each checked against the list its parameter type declares and written back unchanged. Each Codec
 * has four parts: a decode from a parsed Value that explains failures, a streaming read that only
 * returns false, an encode, and a schema listing the allowed values as a JSON Schema enum.
 */
#pragma once
// Enumerations carried by answer records, declared as a list of allowed
// values and passed through unchanged:
//
//   struct AccessRoleNames {
//     static constexpr std::string_view type = "AccessRole";
//     static constexpr std::array<std::string_view, 2> names{"Guest", "Owner"};
//   };
//   using AccessRole = NamedEnum<AccessRoleNames>;      // JSON strings, exact match
//
//   struct RepoStatusCodes { static constexpr std::array<std::int64_t, 3> codes{0, 1, 2}; };
//   using RepoStatus = CodeEnum<RepoStatusCodes>;        // JSON integers
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace qel::json {

template <class Names>
struct NamedEnum {
  std::string name;
};

template <class Codes>
struct CodeEnum {
  std::int64_t code = 0;
};

template <class Names>
struct Codec<NamedEnum<Names>> {
  // Accepts a bare string or an object with exactly one key whose value is null. The name must be
  // in Names::names; otherwise the error lists every allowed name, e.g. unknown variant `Admin`,
  // expected one of `Guest`, `Owner`.
  static bool decode(const Value& v, NamedEnum<Names>& out, DecodeError& err) {
    const std::string* name = nullptr;
    if (v.is_string()) {
      name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
      name = &v.begin().key();  // the unit-variant form {"Name": null}
    } else {
      return mismatch(err, v, "enum " + std::string(Names::type));
    }
    if (std::find(Names::names.begin(), Names::names.end(), *name) == Names::names.end()) {
      std::string message = "unknown variant `" + *name + "`, expected one of ";
      for (std::size_t i = 0; i < Names::names.size(); ++i) {
        if (i) message += ", ";
        message += "`" + std::string(Names::names[i]) + "`";
      }
      return fail(err, std::move(message));
    }
    out.name = *name;
    return true;
  }
  static bool read(Reader& r, NamedEnum<Names>& out) {
    auto known = [](std::string_view name) {
      return std::find(Names::names.begin(), Names::names.end(), name) != Names::names.end();
    };
    if (r.peek() == Reader::Kind::String) return r.string(out.name) && known(out.name);
    std::size_t members = 0;
    // The object form must have exactly one member with a null value: {} ends with members == 0,
    // and a second key fails at once, so both are refused.
    bool read = r.object([&](std::string_view key) {
      if (++members > 1 || !known(key)) return false;
      out.name = key;
      return r.null();
    });
    return read && members == 1;
  }
  static void encode(std::string& out, const NamedEnum<Names>& e) { write_string(out, e.name); }
  // The schema is the allowed names as a string enum, in declaration order.
  [[gnu::cold]] static Value schema(SchemaBuilder&) {
    Value names = Value::array();
    for (auto name : Names::names) names.push_back(std::string(name));
    return {{"enum", std::move(names)}, {"type", "string"}};
  }
};

template <class Codes>
struct Codec<CodeEnum<Codes>> {
  // Only an unsigned JSON integer is accepted, and it must equal one of Codes::codes compared as
  // u64. Any other value gets a message like invalid value: 5, expected one of: 0, 1, 2.
  static bool decode(const Value& v, CodeEnum<Codes>& out, DecodeError& err) {
    if (!v.is_number_unsigned()) return mismatch(err, v, "u8");
    auto value = v.get<std::uint64_t>();
    for (auto code : Codes::codes) {
      if (static_cast<std::uint64_t>(code) == value) {
        out.code = code;
        return true;
      }
    }
    std::string message = "invalid value: " + std::to_string(value) + ", expected one of: ";
    for (std::size_t i = 0; i < Codes::codes.size(); ++i) {
      if (i) message += ", ";
      message += std::to_string(Codes::codes[i]);
    }
    return fail(err, std::move(message));
  }
  static bool read(Reader& r, CodeEnum<Codes>& out) {
    Number n;
    // As in decode, only an unsigned number can match; floats and signed numbers fail.
    if (!r.number(n) || n.kind != Number::Kind::Unsigned) return false;
    for (auto code : Codes::codes) {
      if (static_cast<std::uint64_t>(code) == n.u) {
        out.code = code;
        return true;
      }
    }
    return false;
  }
  static void encode(std::string& out, const CodeEnum<Codes>& e) { write_int(out, e.code); }
  // The schema is the allowed codes as an integer enum.
  [[gnu::cold]] static Value schema(SchemaBuilder&) {
    Value codes = Value::array();
    for (auto code : Codes::codes) codes.push_back(code);
    return {{"enum", std::move(codes)}, {"type", "integer"}};
  }
};

}  // namespace qel::json
