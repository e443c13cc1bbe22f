#pragma once
// JSON Schemas derived from the field lists: the input schema a tool
// publishes for its arguments and the output schema of what it answers. Each
// Codec says what schema its own values have (Codec<T>::schema); this part
// puts a record's fields together into an object schema and gathers the
// records it refers to under `$defs`, each once.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/compact_fields.hpp"
#include "json/record.hpp"

namespace qel::json {

// The object schema of record T: its fields' schemas, with their
// descriptions, and the fields it cannot do without.
template <Record T>
[[gnu::cold]] Value object_schema(SchemaBuilder& b) {
  Value properties = Value::object();
  Value required = Value::array();
  // The lambdas are cold too: the attribute on a function does not carry
  // over to the lambdas inside it, which the compiler emits on their own.
  std::apply(
      [&](const auto&... f) __attribute__((cold)) {
        (
            [&]() __attribute__((cold)) {
              if (b.compact && !compact_keeps<T>(f.name)) return;
              using M = std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>;
              Value property = Codec<M>::schema(b);
              if (!b.output || !f.description.empty()) property["description"] = std::string(f.description);
              properties[std::string(f.name)] = std::move(property);
              if (!is_optional_field<M>() && !b.compact) required.push_back(std::string(f.name));
            }(),
            ...);
      },
      fields_of<T>());
  Value schema = {{"properties", std::move(properties)}, {"type", "object"}};
  if (!required.empty()) schema["required"] = std::move(required);
  if (b.output) schema["additionalProperties"] = false;
  return schema;
}

template <class T>
[[gnu::cold]] void SchemaBuilder::define() {
  std::string name(name_of<T>());
  if (defs.contains(name)) return;
  defs[name] = Value::object();  // reserve the name first: records may refer to each other
  if constexpr (CompactAs<T>) {
    if (compact) {
      // The one field's own schema, without its description.
      Value one = object_schema<T>(*this)["properties"].begin().value();
      one.erase("description");
      defs[name] = std::move(one);
      return;
    }
  }
  defs[name] = object_schema<T>(*this);
}

// The draft 2020-12 schema of an input record, keys in byte order throughout.
template <Record T>
[[gnu::cold]] Value input_schema() {
  SchemaBuilder builder;
  Value schema = object_schema<T>(builder);
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = std::string(name_of<T>());
  if (!builder.defs.empty()) schema["$defs"] = std::move(builder.defs);
  return schema;
}

template <class T>
inline constexpr bool is_list = false;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;

// The one property of the object that carries a list answer as structured
// content (which must be an object).
inline constexpr std::string_view kListProperty = "items";

// The members beside `items` that a list answer may carry: in the compact
// view the next page's arguments, and when the output limit cut the list,
// that it did and how many entries it left out.
inline constexpr std::string_view kNextPageProperty = "next_page";
inline constexpr std::string_view kTruncatedProperty = "truncated";
inline constexpr std::string_view kOmittedProperty = "omitted";

// Which output schema: the full or the compact view, and whether list
// answers may be cut (an output limit is set).
struct OutputShape {
  bool compact = false;
  bool capped = false;
};

// The draft 2020-12 schema of what json::encode writes for an answer of type
// T: a record as it is, a list as the object {"items": [...]}.
template <class T, OutputShape shape = OutputShape{}>
[[gnu::cold]] Value output_schema() {
  SchemaBuilder builder;
  builder.output = true;
  builder.compact = shape.compact;
  Value schema;
  if constexpr (is_list<T>) {
    Value properties = {{std::string(kListProperty), Codec<T>::schema(builder)}};
    if (shape.compact) {
      properties[std::string(kNextPageProperty)] = {
          {"description", "the arguments of the same call for the next page; present when this page was full"},
          {"type", "object"}};
    }
    if (shape.capped) {
      properties[std::string(kTruncatedProperty)] = {
          {"description", "the output limit left entries out of `items`"}, {"type", "boolean"}};
      properties[std::string(kOmittedProperty)] = {{"description", "how many entries were left out"},
                                                    {"type", "integer"}};
    }
    schema = {{"additionalProperties", false},
              {"properties", std::move(properties)},
              {"required", Value::array({std::string(kListProperty)})},
              {"type", "object"}};
  } else {
    static_assert(Record<T>, "structured content is an object: a record or a list");
    schema = object_schema<T>(builder);
    schema["title"] = std::string(name_of<T>());
  }
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  if (!builder.defs.empty()) schema["$defs"] = std::move(builder.defs);
  return schema;
}

}  // namespace qel::json
