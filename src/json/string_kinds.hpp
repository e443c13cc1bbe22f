#pragma once
// Strings that say what they hold. Each is a std::string in every way that
// matters to the code using it, and is read, written and described in a
// schema exactly like one; the kind only tells generic code what the text is:
//
//   RepoPath, GroupPath  a repository slug or a group path: in a tool's input
//                        it is what the repository scope checks; in an answer
//                        list it is what the scope filters entries by.
//   RepoName             the name of a repository to be made inside the
//                        record's GroupPath (the scope checks both joined).
//   RemoteUrl            a git remote address naming a repository.
//   UserText             text people wrote (titles, labels, descriptions,
//                        knowledge-base chunks, log lines): content safety
//                        strips invisible characters from it.
//   MarkdownText         UserText rendered as Markdown (bodies, comments):
//                        HTML comments are stripped too.
#include <string>
#include <utility>

#include "json/record.hpp"

namespace qel::json {

template <class Tag>
struct StringKind : std::string {
  using std::string::string;
  StringKind() = default;
  StringKind(std::string text) : std::string(std::move(text)) {}
};

using RepoPath = StringKind<struct RepoPathTag>;
using GroupPath = StringKind<struct GroupPathTag>;
using RepoName = StringKind<struct RepoNameTag>;
using RemoteUrl = StringKind<struct RemoteUrlTag>;
using UserText = StringKind<struct UserTextTag>;
using MarkdownText = StringKind<struct MarkdownTextTag>;

template <class Tag>
struct Codec<StringKind<Tag>> {
  static bool decode(const Value& v, StringKind<Tag>& out, DecodeError& err) {
    return Codec<std::string>::decode(v, out, err);
  }
  static bool read(Reader& r, StringKind<Tag>& out) { return r.string(out); }
  static void encode(std::string& out, const StringKind<Tag>& s) { write_string(out, s); }
  [[gnu::cold]] static Value schema(SchemaBuilder& b) { return Codec<std::string>::schema(b); }
};

// The kind of a member type, through std::optional.
template <class M>
struct KindOf {
  using type = M;
};
template <class M>
struct KindOf<std::optional<M>> {
  using type = M;
};
template <class M>
using kind_of = typename KindOf<M>::type;

template <class M>
inline constexpr bool is_text_member =
    std::is_same_v<kind_of<M>, std::string> || std::is_base_of_v<std::string, kind_of<M>>;
template <class M>
inline constexpr bool is_user_text = std::is_same_v<kind_of<M>, UserText> || std::is_same_v<kind_of<M>, MarkdownText>;
template <class M>
inline constexpr bool is_scoped_path = std::is_same_v<kind_of<M>, RepoPath> || std::is_same_v<kind_of<M>, GroupPath>;

// Whether record T has a member that the repository scope filters by.
template <Record T>
constexpr bool has_scoped_path() {
  return std::apply(
      [](const auto&... f) {
        return (is_scoped_path<std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>> || ...);
      },
      fields_of<T>());
}

}  // namespace qel::json
