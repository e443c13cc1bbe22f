/*
 * Implements the out-of-line parts of the scalar codecs and the nullable schema helper. Each
 * `decode` checks the parsed value's kind and reports a mismatch or failure through DecodeError.
 * Each `read` takes a number straight from the Reader and only says whether it fit.
 */
#include "json/record.hpp"

#include <limits>

namespace qel::json {

Value nullable(Value schema) {
  auto type = schema.find("type");
  if (type != schema.end() && type->is_string()) {
    *type = Value::array({*type, "null"});
    return schema;
  }
  // Anything without a string type, such as a $ref, is wrapped as anyOf the schema or null.
  return {{"anyOf", Value::array({std::move(schema), {{"type", "null"}}})}};
}

bool Codec<std::string>::decode(const Value& v, std::string& out, DecodeError& err) {
  if (!v.is_string()) return mismatch(err, v, "a string");
  out = v.get_ref<const std::string&>();
  return true;
}

bool Codec<std::int64_t>::decode(const Value& v, std::int64_t& out, DecodeError& err) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Unsigned values above the i64 maximum, e.g. 2^63, are rejected with the value named.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(err, "invalid value: integer `" + std::to_string(u) + "`, expected i64");
    }
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return mismatch(err, v, "i64");
}

bool Codec<std::int64_t>::read(Reader& r, std::int64_t& out) {
  Number n;
  if (!r.number(n)) return false;
  if (n.kind == Number::Kind::Signed) {
    out = n.i;
    return true;
  }
  // A Float, or an unsigned past the i64 maximum, falls through to false, so `decode` supplies the
  // error.
  if (n.kind == Number::Kind::Unsigned && n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(n.u);
    return true;
  }
  return false;
}

bool Codec<double>::decode(const Value& v, double& out, DecodeError& err) {
  if (!v.is_number()) return mismatch(err, v, "f64");
  out = v.get<double>();
  return true;
}

bool Codec<double>::read(Reader& r, double& out) {
  Number n;
  if (!r.number(n)) return false;
  switch (n.kind) {
    // Integers widen to double; magnitudes above 2^53 may round.
    case Number::Kind::Signed: out = static_cast<double>(n.i); break;
    case Number::Kind::Unsigned: out = static_cast<double>(n.u); break;
    case Number::Kind::Float: out = n.d; break;
  }
  return true;
}

bool Codec<bool>::decode(const Value& v, bool& out, DecodeError& err) {
  if (!v.is_boolean()) return mismatch(err, v, "a boolean");
  out = v.get<bool>();
  return true;
}

// A free-form value keeps the last of a repeated key, as it decodes from
// json::parse's tree without the markers.
bool Codec<Value>::read(Reader& r, Value& out) { return read_tree_value(r, out, RepeatedKey::KeepLast); }

bool Codec<DefaultedBool>::decode(const Value& v, DefaultedBool& out, DecodeError& err) {
  // Null clears the value, so the flag counts as not given rather than false.
  if (v.is_null()) {
    out.value.reset();
    return true;
  }
  if (!v.is_boolean()) return mismatch(err, v, "a boolean");
  out.value = v.get<bool>();
  return true;
}

}  // namespace qel::json
