#pragma once
// What a record is: a plain struct whose field list (name, member,
// description) the QEL_FIELDS and QEL_INPUT macros of record.hpp declare.
// Everything generic about records starts from these.
#include <array>
#include <string_view>
#include <tuple>

namespace qel::json {

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  std::string_view description;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member, std::string_view description = {}) {
  return {name, member, description};
}

template <class T>
concept Record = requires(const T* p) {
  qel_record_fields(p);
  qel_record_name(p);
};

template <Record T>
constexpr auto fields_of() {
  return qel_record_fields(static_cast<const T*>(nullptr));
}
template <Record T>
constexpr std::string_view name_of() {
  return qel_record_name(static_cast<const T*>(nullptr));
}

// The names of a record's fields, in list order.
template <Record T>
inline constexpr auto field_names =
    std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, fields_of<T>());

}  // namespace qel::json
