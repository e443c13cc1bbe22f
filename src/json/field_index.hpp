#pragma once
// Finding a key among a record's field names quickly: reading an answer
// looks up every key of every object, so this is on the hot path of every
// call. The index is built at compile time from the field list.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/record_fields.hpp"

namespace qel::json {

// Where to look for a key among a record's field names: a chain of the
// fields whose names share a bucket, chosen by the name's length and its
// first and last letters. A key is then compared with one name, rarely two,
// rather than with the whole list.
template <Record T>
struct FieldIndex {
  static constexpr std::size_t kFields = field_names<T>.size();
  static_assert(kFields < 255, "a chain link is one byte");
  // A power of two, four times the fields or more, so that chains are short.
  static constexpr std::size_t kBuckets = std::bit_ceil(std::max<std::size_t>(16, 4 * kFields));

  static constexpr std::size_t bucket(std::string_view name) {
    if (name.empty()) return 0;
    auto first = static_cast<unsigned char>(name.front()), last = static_cast<unsigned char>(name.back());
    return (name.size() * 31 + first * 7 + last) & (kBuckets - 1);
  }

  // Field position plus one of a bucket's first field and of each field's
  // next one in its bucket; 0 ends a chain.
  std::array<std::uint8_t, kBuckets> first{};
  std::array<std::uint8_t, kFields + 1> next{};

  static constexpr FieldIndex build() {
    FieldIndex index;
    // Filled from the end, so that each chain is in list order.
    for (std::size_t i = kFields; i-- > 0;) {
      auto& head = index.first[bucket(field_names<T>[i])];
      index.next[i] = head;
      head = static_cast<std::uint8_t>(i + 1);
    }
    return index;
  }
};

template <Record T>
inline constexpr auto field_index = FieldIndex<T>::build();

// Whether the `n` bytes at `a` and at `b` are the same. Field names are
// short: up to sixteen bytes, they are compared as two words that overlap
// (of eight, four or two bytes), not byte by byte and not by a call.
[[gnu::always_inline]] inline bool same_name(const char* a, const char* b, std::size_t n) {
  auto same = [&]<class Word>(Word) {
    Word x[2], y[2];
    std::memcpy(&x[0], a, sizeof(Word));
    std::memcpy(&y[0], b, sizeof(Word));
    std::memcpy(&x[1], a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&y[1], b + n - sizeof(Word), sizeof(Word));
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return same(std::uint64_t{});
  if (n >= 4) return same(std::uint32_t{});
  if (n >= 2) return same(std::uint16_t{});
  return n == 0 || *a == *b;
}

// The position of `key` in T's field list, or the list's length. Inline,
// where every key of an answer is looked up: as a call it cost half again.
template <Record T>
[[gnu::always_inline]] inline std::size_t field_position(std::string_view key) {
  const auto& index = field_index<T>;
  for (std::size_t link = index.first[FieldIndex<T>::bucket(key)]; link != 0; link = index.next[link - 1]) {
    const std::string_view name = field_names<T>[link - 1];
    if (name.size() == key.size() && same_name(name.data(), key.data(), key.size())) return link - 1;
  }
  return field_names<T>.size();
}

}  // namespace qel::json
