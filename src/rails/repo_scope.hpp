#pragma once
// Which repositories and groups an agent may name: comma-separated slugs and
// globs such as `group/proj`, `group/*` (one level below) and `group/**`
// (any depth below). Inside a segment `*` stands for any run of characters
// other than `/`. Matching ignores ASCII case, as the platform does, and
// never backtracks: its cost grows with the path times the pattern.
//
// A scope may be narrowed by another (an HTTP caller's own list): a path is
// then allowed only when every layer allows it, so narrowing never widens.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/render_policy.hpp"

namespace qel::rails {

// Bounds on a pattern list that a caller (not the operator) gives. Matching
// costs at most a path's length times a pattern's, so these bound the work
// one request can ask for.
struct PatternLimits {
  std::size_t list_bytes = 4096;
  std::size_t patterns = 32;
  std::size_t pattern_bytes = 256;
  std::size_t stars = 8;  // `*` characters in one pattern, those of `**` included
};

// Also the entry filter of list answers under the scope (json::EntryFilter).
class RepoScope final : public json::EntryFilter {
 public:
  // The scope of a comma-separated pattern list, or why the list is invalid
  // (no pattern, an empty segment, `**` inside a segment, blanks, `.` or `..`,
  // or beyond `limits` when given).
  static Result<RepoScope, std::string> parse(std::string_view text, const PatternLimits* limits = nullptr);

  // A repository slug (`group/sub/repo`) inside the scope. A path that the
  // platform could read another way (`.` or `..` segments, percent escapes,
  // backslashes, blanks, empty segments) is never inside.
  bool allows_repo(std::string_view slug) const;
  // A group inside the scope: one that a pattern names, or one that holds
  // something a pattern names (so `a/b/*` allows looking into `a` and `a/b`).
  bool allows_group(std::string_view group) const;

  bool keeps_repo(std::string_view path) const override { return allows_repo(path); }
  bool keeps_group(std::string_view path) const override { return allows_group(path); }

  // This scope narrowed by `other`: what both allow.
  RepoScope narrowed_by(const RepoScope& other) const;

  // The patterns as given, for messages: "a/*, b/c" (layers joined by " and ").
  std::string describe() const;

 private:
  using Pattern = std::vector<std::string>;   // segments, lower-cased
  std::vector<std::vector<Pattern>> layers_;  // every layer must allow a path
};

}  // namespace qel::rails
