#pragma once
// An answer the server only shows and never looks into. Rendered<T> holds
// T's compact JSON, exactly as json::encode writes it.
//
// It is made from the platform's text in one pass, without building T: each
// value goes from the text straight to its written form, and a record's
// members are gathered in a scratch buffer, one per record nesting level,
// then written in field-list order. The field lists stay the one
// description; what a record accepts is what Codec<T>::read accepts:
//
//   - null, like absence, leaves an optional field out;
//   - an unknown key is skipped, a known key seen twice is a failure;
//   - a missing field that is not optional is a failure;
//   - strings without escapes are copied as they are (the reader has
//     checked them: they hold nothing that needs escaping), any other value
//     is read through its Codec and written through it.
//
// On any failure the caller's slow path (json::parse and Codec::decode of
// Rendered<T>, which decodes T and writes it) takes over and words the
// fault, as for every answer read through a Reader.
//
// This is a third way through the field lists beside Codec::decode and
// Codec::read, and it pays: on a list of 30 issues (58 KB) it takes 0.056 ms
// where Codec<T>::read and encode take 0.10 ms and parse, decode and encode
// 0.70 ms. The JSON is escaped as a string only where a tool result is written.
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/compact.hpp"
#include "json/lenient.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/render_buffer.hpp"
#include "json/render_policy.hpp"
#include "json/string_kinds.hpp"
#include "json/untrusted_text.hpp"

namespace qel::json {

template <class T>
struct Rendered {
  std::string json;  // T's compact JSON, in the call's view
  // For a list in the compact view: how many entries the platform's page
  // held, before the repository scope dropped any (a full page has a next).
  std::size_t page_entries = 0;
};

// A string value that needs escapes, as json::write_string writes it.
void append_rendered_escapes(RenderBuffer& out, std::string_view text);

// A string value. `plain` text (see Reader::text) needs no escaping, only
// its quotes; it is most strings, so this part is inline.
inline void append_rendered_text(RenderBuffer& out, std::string_view text, bool plain) {
  if (!plain) return append_rendered_escapes(out, text);
  out.put('"');
  out.put(text);
  out.put('"');
}

// One answer on its way from text to compact JSON.
class Renderer {
 public:
  Renderer(Reader& reader, const RenderPolicy* policy) : reader_(reader), policy_(policy) {}

  Reader& reader() { return reader_; }
  // The call's policy, or nullptr when answers pass as they are.
  const RenderPolicy* policy() const { return policy_; }

  // A list entry that the policy's entry filter refuses: the list drops it.
  void drop_entry() { dropped_ = true; }
  bool take_dropped() { return std::exchange(dropped_, false); }

  // The scratch buffer of the record being written, emptied; records
  // inside it use the next one.
  RenderBuffer& enter_record() {
    if (level_ == scratch_.size()) scratch_.push_back(std::make_unique<RenderBuffer>());
    RenderBuffer& s = *scratch_[level_++];
    s.clear();
    return s;
  }
  void leave_record() { --level_; }

 private:

  Reader& reader_;
  const RenderPolicy* policy_;
  bool dropped_ = false;
  // Each buffer on its own, so references stay valid as the list grows (a
  // deque did that too, but finding a level in it cost more than clearing it).
  std::vector<std::unique_ptr<RenderBuffer>> scratch_;
  std::size_t level_ = 0;
};

template <class M>
inline constexpr bool is_std_optional = false;
template <class M>
inline constexpr bool is_std_optional<std::optional<M>> = true;

// A value already built, written through its Codec.
template <class M>
void put_encoded(RenderBuffer& out, const M& value) {
  std::string compact;
  Codec<M>::encode(compact, value);
  out.put(compact);
}

template <class M>
void apply_policy(M& value, const RenderPolicy& policy);

// How a value of M is written: read and written through its Codec, unless a
// specialization below does it without building the value. What is built
// goes through the call's policy like a decoded answer (a map of records
// holds text people wrote too).
template <class M>
struct Render {
  static bool run(Renderer& r, RenderBuffer& out) {
    M value{};
    if (!Codec<M>::read(r.reader(), value)) return false;
    if (const RenderPolicy* policy = r.policy()) apply_policy(value, *policy);
    put_encoded(out, value);
    return true;
  }
};

// Booleans and integers go straight into the buffer, as their Codecs write
// them. (Floats, rare in answers, take the
// general way above.)
template <>
struct Render<bool> {
  static bool run(Renderer& r, RenderBuffer& out) {
    bool value;
    if (!Codec<bool>::read(r.reader(), value)) return false;
    out.put(value ? std::string_view("true") : std::string_view("false"));
    return true;
  }
};

template <>
struct Render<std::int64_t> {
  static bool run(Renderer& r, RenderBuffer& out) {
    std::int64_t value;
    if (!Codec<std::int64_t>::read(r.reader(), value)) return false;
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.put(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    return true;
  }
};

template <>
struct Render<std::string> {
  static bool run(Renderer& r, RenderBuffer& out) {
    std::string_view text;
    bool plain;
    if (!r.reader().text(text, plain)) return false;
    append_rendered_text(out, text, plain);
    return true;
  }
};

// A string of a declared kind: a list of log lines, say.
template <class Tag>
struct Render<StringKind<Tag>> {
  static bool run(Renderer& r, RenderBuffer& out) {
    std::string_view text;
    bool plain;
    if (!r.reader().text(text, plain)) return false;
    if constexpr (is_user_text<StringKind<Tag>>) {
      constexpr bool markdown = std::is_same_v<StringKind<Tag>, MarkdownText>;
      const RenderPolicy* policy = r.policy();
      if (policy && policy->strip_text && may_hold_hidden(text, markdown)) {
        append_rendered_text(out, strip_untrusted(text, markdown), plain);
        return true;
      }
    }
    append_rendered_text(out, text, plain);
    return true;
  }
};

template <class T>
struct Render<std::vector<T>> {
  static bool run(Renderer& r, RenderBuffer& out) {
    out.put('[');
    bool first = true;
    bool ok = r.reader().array([&] {
      std::size_t mark = out.size();
      bool was_first = first;
      if (!std::exchange(first, false)) out.put(',');
      r.take_dropped();  // only this entry's own verdict counts
      if (!Render<T>::run(r, out)) return false;
      if constexpr (Record<T>) {
        if (has_scoped_path<T>() && r.take_dropped()) {
          out.truncate(mark);
          first = was_first;
        }
      }
      return true;
    });
    out.put(']');
    return ok;
  }
};

template <Record T>
struct Render<T> {
  static bool run(Renderer& r, RenderBuffer& out) {
    constexpr std::size_t n = field_names<T>.size();
    RenderBuffer& scratch = r.enter_record();
    bool seen[n] = {}, present[n] = {};
    // Where each member's written value is: a plain string's text in the
    // answer itself (`direct`), anything else in the scratch buffer.
    std::optional<std::string_view> direct[n] = {};
    std::size_t begin[n] = {}, end[n] = {};
    bool members_read = r.reader().object([&](std::string_view key) {
      std::size_t i = field_position<T>(key);
      if (i == n) return r.reader().skip();
      if (std::exchange(seen[i], true)) return false;
      begin[i] = scratch.size();
      if (!kMembers[i](r, scratch, present[i], direct[i])) return false;
      end[i] = scratch.size();
      return true;
    });
    bool complete = members_read;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          ((complete = complete && (seen[index] ||
                                    is_optional_field<std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>>()),
            ++index),
           ...);
        },
        fields_of<T>());
    if constexpr (has_scoped_path<T>()) {
      // An entry that does not say where it lies is not shown under a scope.
      if (r.policy() && r.policy()->entries) {
        std::size_t at = 0;
        std::apply(
            [&](const auto&... f) {
              ((is_scoped_path<std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>> && !present[at]
                    ? r.drop_entry()
                    : void(),
                ++at),
               ...);
            },
            fields_of<T>());
      }
    }
    if (complete) {
      // Members in field-list order, each after its name piece: the first
      // without the comma that the others take.
      static const auto pieces = name_pieces();
      out.put('{');
      bool first = true;
      for (std::size_t i = 0; i < n; ++i) {
        if (!present[i]) continue;
        std::string_view piece = pieces[i];
        if (std::exchange(first, false)) piece.remove_prefix(1);
        if (direct[i]) {
          out.put(piece);
          out.put(*direct[i]);
          out.put('"');
        } else {
          piece.remove_suffix(1);
          out.put(piece);
          out.put(scratch.view(begin[i], end[i]));
        }
      }
      out.put('}');
    }
    r.leave_record();
    return complete;
  }

 private:
  // `,"name":"` for each field, as a member is written: with the opening
  // quote of a plain string, which is most members, and without it for
  // any other value.
  static std::array<std::string, field_names<T>.size()> name_pieces() {
    std::array<std::string, field_names<T>.size()> pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i] = ",\"" + std::string(field_names<T>[i]) + "\":\"";
    return pieces;
  }

  // Writes the member's value, or sets `present` false when the record
  // leaves it out (null, or a Codec that says it is absent). A string
  // without escapes is not copied here: `direct` is set to its text, which
  // stays in the answer until the record is written.
  template <class M>
  static bool member(Renderer& r, RenderBuffer& out, bool& present, std::optional<std::string_view>& direct) {
    present = true;
    if constexpr (is_text_member<M>) {
      if (is_std_optional<M> && r.reader().peek() == Reader::Kind::Null) {
        present = false;
        return r.reader().null();
      }
      std::string_view text;
      bool plain;
      if (!r.reader().text(text, plain)) return false;
      if (const RenderPolicy* policy = r.policy()) {
        if constexpr (std::is_same_v<kind_of<M>, RepoPath>) {
          if (policy->entries && !policy->entries->keeps_repo(text)) r.drop_entry();
        } else if constexpr (std::is_same_v<kind_of<M>, GroupPath>) {
          if (policy->entries && !policy->entries->keeps_group(text)) r.drop_entry();
        } else if constexpr (is_user_text<M>) {
          constexpr bool markdown = std::is_same_v<kind_of<M>, MarkdownText>;
          if (policy->strip_text && may_hold_hidden(text, markdown)) {
            append_rendered_text(out, strip_untrusted(text, markdown), plain);
            return true;
          }
        }
      }
      if (plain) {
        direct = text;
      } else {
        append_rendered_text(out, text, false);
      }
      return true;
    } else if constexpr (is_std_optional<M>) {
      if (r.reader().peek() == Reader::Kind::Null) {
        present = false;
        return r.reader().null();
      }
      return Render<typename M::value_type>::run(r, out);
    } else if constexpr (requires(const M& m) { Codec<M>::present(m); }) {
      M value{};
      if (!Codec<M>::read(r.reader(), value)) return false;
      present = Codec<M>::present(value);
      if (present) put_encoded(out, value);
      return true;
    } else {
      return Render<M>::run(r, out);
    }
  }

  template <std::size_t I>
  static bool member_at(Renderer& r, RenderBuffer& out, bool& present, std::optional<std::string_view>& direct) {
    static constexpr auto pointer = std::get<I>(fields_of<T>()).member;
    return member<std::remove_cvref_t<decltype(std::declval<T&>().*pointer)>>(r, out, present, direct);
  }

  static constexpr auto kMembers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(Renderer&, RenderBuffer&, bool&, std::optional<std::string_view>&), sizeof...(I)>{
        &member_at<I>...};
  }
  (std::make_index_sequence<std::tuple_size_v<decltype(fields_of<T>())>>{});
};

// The slow path's counterpart of what Render does under a policy: the same
// text stripped and the same list entries dropped, on a decoded value
// (declared above).

template <Record T>
bool filtered_out(const T& entry, const RenderPolicy& policy) {
  bool outside = false;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& member = entry.*(f.member);
              using M = std::remove_cvref_t<decltype(member)>;
              if constexpr (is_scoped_path<M>) {
                const kind_of<M>* path = nullptr;
                if constexpr (is_std_optional<M>) {
                  if (member) path = &*member;
                } else {
                  path = &member;
                }
                if (!path) {
                  outside = true;  // an entry that does not say where it lies
                  return;
                }
                if constexpr (std::is_same_v<kind_of<M>, RepoPath>) {
                  outside = outside || !policy.entries->keeps_repo(*path);
                } else {
                  outside = outside || !policy.entries->keeps_group(*path);
                }
              }
            }(),
            ...);
      },
      fields_of<T>());
  return outside;
}

template <class M>
void apply_policy(M& value, const RenderPolicy& policy) {
  if constexpr (is_user_text<M> && !is_std_optional<M>) {
    constexpr bool markdown = std::is_same_v<M, MarkdownText>;
    if (policy.strip_text && may_hold_hidden(value, markdown)) value = M(strip_untrusted(value, markdown));
  } else if constexpr (is_std_optional<M>) {
    if (value) apply_policy(*value, policy);
  } else if constexpr (std::is_same_v<M, std::string> || std::is_base_of_v<std::string, M> ||
                       std::is_same_v<M, Value>) {
    // Other strings and free-form JSON pass as they are.
  } else if constexpr (requires { typename M::value_type; value.begin(); value.push_back(*value.begin()); }) {
    using E = typename M::value_type;
    if constexpr (Record<E>) {
      if constexpr (has_scoped_path<E>()) {
        if (policy.entries) std::erase_if(value, [&](const E& e) { return filtered_out(e, policy); });
      }
    }
    for (auto& element : value) apply_policy(element, policy);
  } else if constexpr (requires { typename M::mapped_type; }) {
    for (auto& [key, element] : value) apply_policy(element, policy);
  } else if constexpr (Record<M>) {
    std::apply([&](const auto&... f) { (apply_policy(value.*(f.member), policy), ...); }, fields_of<M>());
  }
}

// The compact view of a decoded answer, which keeps how many entries the
// platform's page held before any were dropped (a full page has a next).
template <class T>
void render_compact(T value, const RenderPolicy& policy, Rendered<T>& out) {
  if constexpr (is_list<T>) out.page_entries = value.size();
  apply_policy(value, policy);
  out.json.clear();
  encode_compact(out.json, value);
}

// T's compact JSON straight from the answer's text, in `policy`; nothing
// when the text is not all as T expects (render_slowly then words why).
template <class T>
std::optional<Rendered<T>> render_fast(std::string_view text, const RenderPolicy& policy) {
  Reader reader(text);
  std::optional<Rendered<T>> out(std::in_place);
  if (policy.answers == Answers::Compact) {
    // The compact view decodes what it shows of the answer and writes it.
    T value{};
    if (!compact_read(reader, value) || !reader.finish()) return std::nullopt;
    render_compact(std::move(value), policy, *out);
    return out;
  }
  Renderer renderer(reader, &policy);
  RenderBuffer written;
  // Answers seldom come out longer than they came in. The room is only
  // reserved: what is not written is not touched.
  written.reserve(reader.remaining());
  if (!Render<T>::run(renderer, written) || !reader.finish()) return std::nullopt;
  out->json = written.take();
  return out;
}

// The slow path: the value decoded as T, then written in `policy`.
template <class T>
bool render_slowly(const Value& v, const RenderPolicy& policy, Rendered<T>& out, DecodeError& err) {
  T value{};
  if (!Codec<T>::decode(v, value, err)) return false;
  if (policy.answers == Answers::Compact) {
    render_compact(std::move(value), policy, out);
    return true;
  }
  apply_policy(value, policy);
  out.json.clear();
  Codec<T>::encode(out.json, value);
  return true;
}

// Rare, and optimised for size (cold): the compiler then spends its time on
// the fast path, not on the decoders that only this one uses.
template <class T>
[[gnu::cold]] Result<Rendered<T>, std::string> render_answer_slowly(std::string_view text, const RenderPolicy& policy) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error().message;
  Rendered<T> out;
  DecodeError err;
  if (!render_slowly(*parsed, policy, out, err)) return err.text();
  return out;
}

// A platform answer's body rendered as T in `policy`, or the decoder's
// message (a bare null or empty body: see with_null_fallbacks).
template <class T>
Result<Rendered<T>, std::string> render_answer(std::string_view body, const RenderPolicy& policy) {
  return with_null_fallbacks(body, [&](std::string_view text) -> Result<Rendered<T>, std::string> {
    // Most answers are what their record expects: rendered straight from
    // the text. Anything else takes the long way, which words the fault.
    if (auto fast = render_fast<T>(text, policy)) return std::move(*fast);
    return render_answer_slowly<T>(text, policy);
  });
}

}  // namespace qel::json
