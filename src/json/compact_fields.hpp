#pragma once
// How a record shrinks in the compact view of answers, declared beside its
// field list:
//
//   QEL_COMPACT_AS(UserInfo, username)                   // a person is their username
//   QEL_COMPACT(Issue, assignees, author, labels, ...)   // the fields kept
//   QEL_COMPACT_CLIP(PullRequest, body, "qel_get_pull_request", number)
//       // in a list the body is cut; the marker names the tool that gives
//       // it whole and the entry's field that, with the call's arguments,
//       // names the entry
//
// A record without a declaration keeps every field. The writer
// (json/compact.hpp) and the output schema (json/record_schema.hpp) both
// walk these declarations, so what is written always fits its schema.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "json/for_each.hpp"
#include "json/record_fields.hpp"

namespace qel::json {

enum class Answers { Full, Compact };

// "full" or "compact"; nothing for anything else.
constexpr std::optional<Answers> parse_answers(std::string_view text) {
  if (text == "full") return Answers::Full;
  if (text == "compact") return Answers::Compact;
  return std::nullopt;
}

// Where a text cut in a list can be read whole.
struct CompactClip {
  std::string_view field;
  std::string_view tool;
  std::string_view key;
};

template <class T>
concept CompactAs = Record<T> && requires(const T* p) { qel_compact_as(p); };
template <class T>
concept CompactKept = Record<T> && requires(const T* p) { qel_compact_fields(p); };
template <class T>
concept CompactClipped = Record<T> && requires(const T* p) { qel_compact_clip(p); };

// Whether field `name` of record T is kept in its compact form.
template <Record T>
constexpr bool compact_keeps(std::string_view name) {
  if constexpr (CompactAs<T>) {
    return qel_compact_as(static_cast<const T*>(nullptr)) == name;
  } else if constexpr (CompactKept<T>) {
    for (std::string_view kept : qel_compact_fields(static_cast<const T*>(nullptr))) {
      if (kept == name) return true;
    }
    return false;
  } else {
    return true;
  }
}

// compact_keeps for each field, by position.
template <Record T>
inline constexpr auto compact_mask = [] {
  std::array<bool, field_names<T>.size()> mask{};
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = compact_keeps<T>(field_names<T>[i]);
  return mask;
}();

// The position of the field a CompactAs record stands for.
template <CompactAs T>
inline constexpr std::size_t compact_as_index = [] {
  for (std::size_t i = 0; i < field_names<T>.size(); ++i) {
    if (field_names<T>[i] == qel_compact_as(static_cast<const T*>(nullptr))) return i;
  }
  return field_names<T>.size();
}();

// The position of the field that is cut, and of the key its marker names
// (the field count for none).
template <Record T>
constexpr std::size_t position_of(std::string_view name) {
  for (std::size_t i = 0; i < field_names<T>.size(); ++i) {
    if (field_names<T>[i] == name) return i;
  }
  return field_names<T>.size();
}

}  // namespace qel::json

#define QEL_COMPACT_NAME_(m) std::string_view(#m)

// The fields record T keeps in the compact view.
#define QEL_COMPACT(T, ...)                                                 \
  [[maybe_unused]] constexpr auto qel_compact_fields(const T*) {           \
    return std::array<std::string_view, QEL_PP_NARG(__VA_ARGS__)>{          \
        QEL_FOR_EACH(QEL_COMPACT_NAME_, __VA_ARGS__)};                     \
  }

// Record T is shown as the compact value of its field `m`.
#define QEL_COMPACT_AS(T, m) \
  [[maybe_unused]] constexpr std::string_view qel_compact_as(const T*) { return #m; }

// In a list, record T's text field `m` is cut; `tool`, given the call's
// arguments and the entry's `key`, gives it whole.
#define QEL_COMPACT_CLIP(T, m, tool, key)                                          \
  [[maybe_unused]] constexpr ::qel::json::CompactClip qel_compact_clip(const T*) { \
    return {#m, tool, #key};                                                        \
  }
