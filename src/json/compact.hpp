#pragma once
// The reader and writer of the compact view (declarations:
// json/compact_fields.hpp). The reader decodes only what the view shows and
// skips the rest unread, so a field the view never shows cannot fail an
// answer (the full view, which shows it, still checks it).
// The writer writes a decoded answer in field-list order, keeping the fields each
// record declares, and leaves out what an assistant would only pay for:
// absent and null values, empty strings, lists and maps, false, and records
// left with nothing. A record that stands for one value (a person as their
// username) is written as that value wherever it is nested; an answer that
// is such a record is still an object, of that one field. Long texts are cut
// only in list entries, with a marker naming the tool that has them whole.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/compact_fields.hpp"
#include "json/field_index.hpp"
#include "json/record.hpp"
#include "json/record_schema.hpp"
#include "json/string_kinds.hpp"

namespace qel::json {

// A long text in a list entry keeps this many bytes (whole characters).
inline constexpr std::size_t kCompactClipBytes = 160;

// True when `written` is a value the compact view leaves out.
inline bool compact_empty(std::string_view written) {
  return written == "null" || written == "false" || written == "\"\"" || written == "[]" || written == "{}";
}

// `text` as a JSON string, cut to kCompactClipBytes with a marker saying how
// much is left and which call (`clip.tool` with `key`) gives it whole.
void write_clipped(std::string& out, std::string_view text, const CompactClip& clip, std::string_view key);

template <class M>
inline constexpr bool is_compact_optional = false;
template <class M>
inline constexpr bool is_compact_optional<std::optional<M>> = true;
template <class M>
inline constexpr bool is_compact_map = false;
template <class M>
inline constexpr bool is_compact_map<std::map<std::string, M>> = true;

template <class M>
void write_compact(std::string& out, const M& value, bool list_entry);

// The entry's key for a clip marker: a string as it is, anything else as JSON.
template <class M>
std::string compact_key_text(const M& value) {
  if constexpr (is_compact_optional<M>) {
    return value ? compact_key_text(*value) : std::string();
  } else if constexpr (std::is_base_of_v<std::string, M> || std::is_same_v<M, std::string>) {
    return value;
  } else {
    std::string out;
    Codec<M>::encode(out, value);
    return out;
  }
}

// Record T as an object of the fields it keeps.
template <Record T>
void write_compact_object(std::string& out, const T& record, bool list_entry) {
  out += '{';
  const std::size_t start = out.size();
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&](std::size_t i) {
              if (!compact_mask<T>[i]) return;
              const auto& member = record.*(f.member);
              using M = std::remove_cvref_t<decltype(member)>;
              if (!is_present(member)) return;
              std::size_t mark = out.size();
              if (out.size() > start) out += ',';
              out += '"';
              out += f.name;
              out += "\":";
              std::size_t value_at = out.size();
              bool written = false;
              // Two steps: clang checks a call that no longer depends on
              // anything even in a branch a later condition discards, so the
              // clip is looked up only where T is known to have one.
              if constexpr (CompactClipped<T>) {
                if constexpr (is_text_member<M>) {
                  constexpr CompactClip clip = qel_compact_clip(static_cast<const T*>(nullptr));
                  if (list_entry && f.name == clip.field) {
                    std::string key;
                    std::apply(
                        [&](const auto&... g) {
                          ((g.name == clip.key ? void(key = compact_key_text(record.*(g.member))) : void()), ...);
                        },
                        fields_of<T>());
                    const std::string* text = nullptr;
                    if constexpr (is_compact_optional<M>) {
                      text = &*member;
                    } else {
                      text = &member;
                    }
                    write_clipped(out, *text, clip, key);
                    written = true;
                  }
                }
              }
              if (!written) write_compact(out, member, false);
              if (compact_empty(std::string_view(out).substr(value_at))) out.resize(mark);
            }(index++),
            ...);
      },
      fields_of<T>());
  out += '}';
}

// Writes `value` in the compact view at the end of `out`. A value the view
// leaves out is written as null, false or empty; whoever holds it (a
// record, a list, a map) takes it back.
template <class M>
void write_compact(std::string& out, const M& value, bool list_entry) {
  if constexpr (is_compact_optional<M>) {
    if (!value) {
      out += "null";
    } else {
      write_compact(out, *value, list_entry);
    }
  } else if constexpr (CompactAs<M>) {
    constexpr std::size_t i = compact_as_index<M>;
    write_compact(out, value.*(std::get<i>(fields_of<M>()).member), false);
  } else if constexpr (Record<M>) {
    write_compact_object(out, value, list_entry);
  } else if constexpr (is_list<M>) {
    out += '[';
    const std::size_t start = out.size();
    for (const auto& element : value) {
      std::size_t mark = out.size();
      if (out.size() > start) out += ',';
      std::size_t at = out.size();
      write_compact(out, element, list_entry);
      if (compact_empty(std::string_view(out).substr(at))) out.resize(mark);
    }
    out += ']';
  } else if constexpr (is_compact_map<M>) {
    out += '{';
    const std::size_t start = out.size();
    for (const auto& [key, element] : value) {
      std::size_t mark = out.size();
      if (out.size() > start) out += ',';
      write_string(out, key);
      out += ':';
      std::size_t at = out.size();
      write_compact(out, element, false);
      if (compact_empty(std::string_view(out).substr(at))) out.resize(mark);
    }
    out += '}';
  } else if constexpr (requires(const M& m) { Codec<M>::present(m); }) {
    if (Codec<M>::present(value)) {
      Codec<M>::encode(out, value);
    } else {
      out += "null";
    }
  } else {
    Codec<M>::encode(out, value);
  }
}

// ---- reading only what the view shows ---------------------------------------

// Which fields of record T the compact view reads: those it keeps, the
// scope's paths (entries are filtered by them) and the key a clip marker names.
template <Record T>
inline constexpr auto compact_read_mask = []<std::size_t... I>(std::index_sequence<I...>) {
  std::array<bool, sizeof...(I)> mask{};
  ((mask[I] = compact_mask<T>[I] ||
              is_scoped_path<std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(fields_of<T>()).member))>>),
   ...);
  if constexpr (CompactClipped<T>) {
    constexpr std::size_t key = position_of<T>(qel_compact_clip(static_cast<const T*>(nullptr)).key);
    if (key < mask.size()) mask[key] = true;
  }
  return mask;
}
(std::make_index_sequence<field_names<T>.size()>{});

// Codec<M>::read, except that a record's fields the compact view never
// shows are skipped, not decoded: less to allocate than the full view. A
// known field seen twice still fails, as it does there.
template <class M>
bool compact_read(Reader& r, M& out);

template <Record T>
struct CompactReader {
  template <std::size_t I>
  static bool field(Reader& r, T& out) {
    static constexpr auto member = std::get<I>(fields_of<T>()).member;
    if constexpr (!compact_read_mask<T>[I]) {
      return r.skip();
    } else {
      return compact_read(r, out.*member);
    }
  }
  static constexpr auto kFields = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(Reader&, T&), sizeof...(I)>{&field<I>...};
  }
  (std::make_index_sequence<field_names<T>.size()>{});

  static bool read(Reader& r, T& out) { return read_members(r, out, kFields); }
};

template <class M>
bool compact_read(Reader& r, M& out) {
  if constexpr (is_compact_optional<M>) {
    if (r.peek() != Reader::Kind::Null) return compact_read(r, out.emplace());
    out.reset();
    return r.null();
  } else if constexpr (Record<M>) {
    return CompactReader<M>::read(r, out);
  } else if constexpr (is_list<M>) {
    out.clear();
    return r.array([&] { return compact_read(r, out.emplace_back()); });
  } else {
    return Codec<M>::read(r, out);
  }
}

// The compact JSON of an answer of type T: a list's entries are list
// entries (long texts cut); a record is an object even when it otherwise
// stands for one value.
template <class T>
void encode_compact(std::string& out, const T& value) {
  if constexpr (is_list<T>) {
    write_compact(out, value, true);
  } else if constexpr (Record<T>) {
    write_compact_object(out, value, false);
  } else {
    write_compact(out, value, false);  // any other value (free-form JSON) as it is
  }
}

}  // namespace qel::json
