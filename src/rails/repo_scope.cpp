#include "rails/repo_scope.hpp"

#include <algorithm>
#include <optional>

namespace qel::rails {
namespace {

char lower(char c) {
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
    if (u <= 0x20 || u == 0x7F || c == '%' || c == '\\' || c == '?' || c == '#' || c == ',') return false;
  }
  return true;
}

// `*` inside a segment: any run of characters. The pattern is run as a
// set of positions over the text, one character at a time, never going
// back: the cost is at most the text's length times the pattern's, whatever
// the stars (a backtracking match of `*a*a*a*a*a*a*a*a*a*b` took seconds).
bool segment_matches(std::string_view pattern, std::string_view text) {
  const std::size_t m = pattern.size();
  std::vector<char> now(m + 1, 0), next(m + 1, 0);
  // Stars match the empty run too: a position before one also stands after it.
  auto close = [&](std::vector<char>& at) {
    for (std::size_t j = 0; j < m; ++j) {
      if (at[j] && pattern[j] == '*') at[j + 1] = 1;
    }
  };
  now[0] = 1;
  close(now);
  for (char c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t j = 0; j < m; ++j) {
      if (!now[j]) continue;
      if (pattern[j] == '*') {
        next[j] = 1;
        any = true;
      } else if (pattern[j] == c) {
        next[j + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
    close(next);
    now.swap(next);
  }
  return now[m] != 0;
}

// Whether `pattern` matches `path` exactly; with `prefix`, whether the path
// is a group holding something it matches. The same way at the level of
// segments: the set of pattern positions reached after each segment, where
// `**` (one or more segments) may stay or move on.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path, bool prefix) {
  const std::size_t m = pattern.size();
  std::vector<char> now(m + 1, 0), next(m + 1, 0);
  now[0] = 1;
  for (const auto& segment : path) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t p = 0; p < m; ++p) {
      if (!now[p]) continue;
      if (pattern[p] == "**") {
        next[p] = next[p + 1] = 1;
        any = true;
      } else if (segment_matches(pattern[p], segment)) {
        next[p + 1] = 1;
        any = true;
      }
    }
    if (!any) return false;
    now.swap(next);
  }
  // As a prefix, the path holds what the rest of the pattern names, if
  // anything remains.
  if (prefix) return true;
  return now[m] != 0;
}

std::optional<std::vector<std::string>> clean_path(std::string_view text) {
  std::vector<std::string> segments;
  for (auto segment : split(text, '/')) {
    if (!clean_segment(segment)) return std::nullopt;
    segments.push_back(lowered(segment));
  }
  return segments;
}

}  // namespace

Result<RepoScope, std::string> RepoScope::parse(std::string_view text, const PatternLimits* limits) {
  if (limits && text.size() > limits->list_bytes) {
    return "the repository pattern list is longer than " + std::to_string(limits->list_bytes) + " bytes";
  }
  std::vector<Pattern> patterns;
  for (auto item : split(text, ',')) {
    item = trim(item);
    if (item.empty()) continue;
    if (limits) {
      if (patterns.size() == limits->patterns) {
        return "more than " + std::to_string(limits->patterns) + " repository patterns";
      }
      if (item.size() > limits->pattern_bytes) {
        return "a repository pattern is longer than " + std::to_string(limits->pattern_bytes) + " bytes";
      }
      if (static_cast<std::size_t>(std::count(item.begin(), item.end(), '*')) > limits->stars) {
        return "repository pattern '" + std::string(item) + "' has more than " + std::to_string(limits->stars) +
               " stars";
      }
    }
    Pattern pattern;
    for (auto segment : split(item, '/')) {
      bool globstar = segment == "**";
      if (!globstar && (!clean_segment(segment) || segment.find("**") != std::string_view::npos)) {
        return "invalid repository pattern '" + std::string(item) +
               "': expected slugs and globs such as group/proj, group/* or group/**";
      }
      pattern.push_back(lowered(segment));
    }
    patterns.push_back(std::move(pattern));
  }
  if (patterns.empty()) return std::string("no repository pattern given: expected group/proj, group/* or group/**");
  RepoScope scope;
  scope.layers_.push_back(std::move(patterns));
  return scope;
}

bool RepoScope::allows_repo(std::string_view slug) const {
  auto path = clean_path(slug);
  if (!path || path->size() < 2) return false;
  for (const auto& layer : layers_) {
    bool any = false;
    for (const auto& pattern : layer) any = any || matches(pattern, *path, false);
    if (!any) return false;
  }
  return true;
}

bool RepoScope::allows_group(std::string_view group) const {
  auto path = clean_path(group);
  if (!path) return false;
  for (const auto& layer : layers_) {
    bool any = false;
    for (const auto& pattern : layer) any = any || matches(pattern, *path, true);
    if (!any) return false;
  }
  return true;
}

RepoScope RepoScope::narrowed_by(const RepoScope& other) const {
  RepoScope both = *this;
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

}  // namespace qel::rails
