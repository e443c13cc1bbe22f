// The repository scope's wildcard matching, in process: `*` within one
// segment, `**` one or more segments, ASCII case ignored; groups that hold
// something a pattern names; patterns built to blow up a matcher that
// backtracks (they must answer at once: ctest's time-out is the only clock
// here, the figures are in bench/); and the limits on a caller's patterns.
#include <gtest/gtest.h>

#include <string>

#include "rails/repo_scope.hpp"

namespace {

using qel::rails::PatternLimits;
using qel::rails::RepoScope;

// `*a` repeated, then `*b`: against a run of `a` it never matches, and a
// backtracking matcher tries every split of the run among the stars.
std::string blow_up(int stars) {
  std::string segment;
  for (int i = 1; i < stars; ++i) segment += "*a";
  return segment + "*b";
}

TEST(RepoScopeMatch, WildcardsAndDepth) {
  const std::string forty(40, 'a');
  struct Case {
    std::string patterns, path;
    bool repo;   // allows_repo
    bool group;  // allows_group
  } cases[] = {
      {"acme/web", "acme/web", true, true},
      {"acme/web", "ACME/Web", true, true},
      {"acme/web", "acme/webx", false, false},
      {"acme/web", "acme", false, true},
      {"acme/*", "acme/web", true, true},
      {"acme/*", "acme/web/sub", false, false},
      {"acme/*", "acme", false, true},
      {"acme/**", "acme/web/sub/deep", true, true},
      {"acme/**", "acme", false, true},
      {"acme/**", "other/web", false, false},
      {"acme/**/api", "acme/a/b/api", true, true},
      {"acme/**/api", "acme/api", false, true},
      {"acme/w*b", "acme/web", true, true},
      {"acme/w*b", "acme/wb", true, true},
      {"acme/w*b", "acme/web/x", false, false},
      {"acme/*-svc", "acme/pay-svc", true, true},
      {"acme/*-svc", "acme/pay-svc-old", false, false},
      {"a*/*", "acme/x", true, true},
      {"*/*", "any/thing", true, true},
      {"acme/web, other/*", "other/x", true, true},
      {"acme/tools/" + blow_up(10) + "/*", "acme/tools/" + forty + "/x", false, false},
      {"acme/tools/" + blow_up(10) + "/*", "acme/tools/" + forty + "b/x", true, true},
      {"acme/tools/" + blow_up(40) + "/*", "acme/tools/" + forty + "/x", false, false},
      {"acme/tools/" + blow_up(40) + "/*", "acme/tools/" + forty + "ab/x", true, true},
      {"**/**/**/**/**/**/**/**/**/x", "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/y", false, true},
      {"**/**/**/**/**/**/**/**/**/x", "a/b/c/d/e/f/g/h/i/x", true, true},
      // Paths the platform could read another way are never inside.
      {"acme/**", "acme/../other", false, false},
      {"acme/**", "acme/a%2fb", false, false},
      {"acme/**", "acme//web", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns + " ~ " + c.path);
    auto scope = RepoScope::parse(c.patterns);
    ASSERT_TRUE(scope) << scope.error();
    EXPECT_EQ(scope->allows_repo(c.path), c.repo);
    EXPECT_EQ(scope->allows_group(c.path), c.group);
  }
}

TEST(RepoScopeMatch, CallerPatternsHaveLimits) {
  const PatternLimits limits;
  std::string many;
  for (std::size_t i = 0; i <= limits.patterns; ++i) many += "acme/r" + std::to_string(i) + ",";
  struct Case {
    std::string patterns;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"acme/*a*b*/x", nullptr},
      {"acme/" + blow_up(8), nullptr},
      {"acme/tools/" + blow_up(10) + "/*", "more than 8 stars"},
      {"acme/**/" + blow_up(5) + "/**", "more than 8 stars"},
      {many, "more than 32 repository patterns"},
      {"acme/" + std::string(300, 'x'), "longer than 256 bytes"},
      {std::string(5000, ','), "longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns.substr(0, 60));
    auto limited = RepoScope::parse(c.patterns, &limits);
    if (!c.refusal) {
      EXPECT_TRUE(limited) << limited.error();
    } else {
      ASSERT_FALSE(limited);
      EXPECT_NE(limited.error().find(c.refusal), std::string::npos) << limited.error();
    }
    // The operator's own list has no such limits.
    if (c.patterns.find_first_not_of(',') != std::string::npos) {
      EXPECT_TRUE(RepoScope::parse(c.patterns));
    }
  }
}

}  // namespace
