/*
 * Parses a comma-separated list of slash-separated repository patterns into one layer and answers
 * whether a repository slug or a group path is allowed. A slug is allowed only when every layer
 * holds at least one pattern that matches it, and narrowed_by() adds layers, so narrowing can only
 * shrink what is allowed. Patterns and paths are both lowercased ASCII, so matching ignores ASCII
 * case. Within a segment `*` matches any run of characters, and a whole `**` segment matches one
 * or more segments.
 */
#include "base/repo_scope.hpp"

#include <optional>

namespace qel::base {
namespace {

char lower(char c) {
  // Only ASCII letters change; bytes of multibyte UTF-8 pass through as they are.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty parts are kept: "a//b" gives "a", "", "b" and "" gives one empty part, which clean_segment
// then rejects.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(by, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A segment the platform reads exactly as written.
bool clean_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (char c : segment) {
    auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass, so non-ASCII slugs are accepted as written.
    if (u <= 0x20 || u == 0x7F || c == '%' || c == '\\' || c == '?' || c == '#' || c == ',') return false;
  }
  return true;
}

// `*` inside a segment: any run of characters.
bool segment_matches(std::string_view pattern, std::string_view text) {
  // Backtracks on `*`: "a*c" against "abc" tries skip 0 ("c" vs "bc", fails), then skip 1 ("c" vs
  // "c", matches).
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (segment_matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && segment_matches(pattern.substr(1), text.substr(1));
}

// Whether `pattern` from segment p matches `path` from segment t exactly;
// with `prefix`, whether the path is a group holding something it matches.
bool matches(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string>& path,
             std::size_t t, bool prefix) {
  if (t == path.size()) {
    // Every segment of the path matched: as a prefix it holds what the rest
    // of the pattern names, if anything remains.
    return p == pattern.size() || prefix;
  }
  if (p == pattern.size()) return false;
  if (pattern[p] == "**") {
    // One or more segments.
    for (std::size_t end = t + 1; end <= path.size(); ++end) {
      if (matches(pattern, p + 1, path, end, prefix)) return true;
    }
    return false;
  }
  return segment_matches(pattern[p], path[t]) && matches(pattern, p + 1, path, t + 1, prefix);
}

// Rejects the whole path if any segment is empty, "." or "..", so "a/b/" and "/a" are never
// allowed.
std::optional<std::vector<std::string>> clean_path(std::string_view text) {
  std::vector<std::string> segments;
  for (auto segment : split(text, '/')) {
    if (!clean_segment(segment)) return std::nullopt;
    segments.push_back(lowered(segment));
  }
  return segments;
}

}  // namespace

Result<RepoScope, std::string> RepoScope::parse(std::string_view text) {
  std::vector<Pattern> patterns;
  for (auto item : split(text, ',')) {
    item = trim(item);
    // Blank items are skipped, so "a/b, ,c/d" gives two patterns, but a stray slash inside an item
    // still fails.
    if (item.empty()) continue;
    Pattern pattern;
    for (auto segment : split(item, '/')) {
      bool globstar = segment == "**";
      // `**` is accepted only as a whole segment; "a**" or "**b" is an error.
      if (!globstar && (!clean_segment(segment) || segment.find("**") != std::string_view::npos)) {
        return "invalid repository pattern '" + std::string(item) +
               "': expected slugs and globs such as group/proj, group/* or group/**";
      }
      pattern.push_back(lowered(segment));
    }
    patterns.push_back(std::move(pattern));
  }
  // Text holding only blanks and commas is an error rather than an empty scope.
  if (patterns.empty()) return std::string("no repository pattern given: expected group/proj, group/* or group/**");
  RepoScope scope;
  scope.layers_.push_back(std::move(patterns));
  return scope;
}

bool RepoScope::allows_repo(std::string_view slug) const {
  auto path = clean_path(slug);
  // A single segment is a group, never a repository.
  if (!path || path->size() < 2) return false;
  for (const auto& layer : layers_) {
    bool any = false;
    for (const auto& pattern : layer) any = any || matches(pattern, 0, *path, 0, false);
    if (!any) return false;
  }
  return true;
}

bool RepoScope::allows_group(std::string_view group) const {
  auto path = clean_path(group);
  if (!path) return false;
  for (const auto& layer : layers_) {
    bool any = false;
    // With prefix set, "group" passes for the pattern group/proj because the path runs out while
    // pattern segments remain.
    for (const auto& pattern : layer) any = any || matches(pattern, 0, *path, 0, true);
    if (!any) return false;
  }
  return true;
}

RepoScope RepoScope::narrowed_by(const RepoScope& other) const {
  RepoScope both = *this;
  // The combined scope keeps every layer of both, so a slug must pass both scopes.
  both.layers_.insert(both.layers_.end(), other.layers_.begin(), other.layers_.end());
  return both;
}

std::string RepoScope::describe() const {
  std::string out;
  for (const auto& layer : layers_) {
    if (!out.empty()) out += " and ";
    std::string list;
    for (const auto& pattern : layer) {
      if (!list.empty()) list += ", ";
      for (std::size_t i = 0; i < pattern.size(); ++i) list += (i ? "/" : "") + pattern[i];
    }
    out += list;
  }
  return out;
}

}  // namespace qel::base
