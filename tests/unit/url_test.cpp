// Addresses: path values, URL serialization and form-encoded queries.
#include <gtest/gtest.h>

#include "api/url.hpp"

namespace {

using qel::api::form_encode;
using qel::api::make_url;
using qel::api::path_value;

// Accepted values come back with `?` and `#` percent-encoded and everything else untouched,
// including an existing `%2F` or a lone `%`; refused ones are any whose segments could read as `.`
// or `..` after one or more decodings, backslash splits, stray control characters or `;`
// parameters.
TEST(Url, PathValuesRefuseDotSegmentsAndKeepQuestionMarksInside) {
  struct Case {
    const char* value;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"g/sub/r", "g/sub/r"},
      {"a?b", "a%3Fb"},
      {"a#b", "a%23b"},
      {"..", nullptr},
      {"../../../..", nullptr},
      {"g/./r", nullptr},
      {"g\\..\\r", nullptr},
      {"%2e%2E", nullptr},
      {".%2e/x", nullptr},
      {"g/.\n./r", nullptr},
      // Encoded separators: a hop that decodes %2F (once or twice) before it
      // resolves dot segments would climb out of the endpoint.
      {"..%2F..%2Fother%2Fx", nullptr},
      {"..%2f..%2fother%2fx", nullptr},
      {"%2e%2e%2f", nullptr},
      {"%2E%2E%2Fx", nullptr},
      {"x%2F%2E%2E", nullptr},
      {"x%5C..%5Cy", nullptr},
      {"x%2F.", nullptr},
      {"%252e%252e%252fx", nullptr},
      {"%25252e%25252e", nullptr},
      {"..%00", nullptr},
      {"..;x/y", nullptr},
      {"%2e%2e;jsessionid=1", nullptr},
      {"\xC0\xAE\xC0\xAE/x", nullptr},
      {"a%2Fb", "a%2Fb"},
      {"v1.0%2Frc", "v1.0%2Frc"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"a..b", "a..b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto result = path_value(std::string_view(c.value));
    if (c.expected) {
      ASSERT_TRUE(result) << c.value;
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result) << c.value;
      // The refusal text is a fixed prefix followed by the raw value exactly as passed, so each
      // refusing case also pins the message.
      EXPECT_EQ(result.error().display(), std::string("路径参数不能包含 . 或 .. 路径段：") + c.value);
    }
  }
}

// Each case traces one rule: a backslash turns into `/`, trailing spaces, tabs and newlines are
// dropped, non-ASCII goes out as its escaped UTF-8 bytes, an escape already present is kept, and
// the query follows `?` only when one is given.
TEST(Url, PathIsSerializedLikeABrowser) {
  const std::string base = "https://api.example.com";
  struct Case {
    const char* path;
    const char* query;
    const char* expected;
  } cases[] = {
      {"g/r", "", "https://api.example.com/g/r"},
      {"g/my repo", "", "https://api.example.com/g/my%20repo"},
      {"g/你", "", "https://api.example.com/g/%E4%BD%A0"},
      {"g\\r", "", "https://api.example.com/g/r"},
      {"g/a%20b", "", "https://api.example.com/g/a%20b"},
      {"g/\"<>`{}", "", "https://api.example.com/g/%22%3C%3E%60%7B%7D"},
      {"g/r\t\n", "", "https://api.example.com/g/r"},
      {"g/r ", "", "https://api.example.com/g/r"},
      {"g/r/-/issues", "page=1", "https://api.example.com/g/r/-/issues?page=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_url(base, c.path, c.query), c.expected) << c.path;
}

// A space becomes `+`, while `~`, comma and `/` are escaped and `*`, `-`, `.` and `_` pass as they
// are.
TEST(Url, FormEncodingFollowsTheUrlencodedSerializer) {
  EXPECT_EQ(form_encode("a b&c"), "a+b%26c");
  EXPECT_EQ(form_encode("ui,backend"), "ui%2Cbackend");
  EXPECT_EQ(form_encode("g/r"), "g%2Fr");
  EXPECT_EQ(form_encode("*-._~"), "*-._%7E");
  EXPECT_EQ(form_encode("中"), "%E4%B8%AD");
  EXPECT_EQ(form_encode("-updated_at"), "-updated_at");
}

struct SampleQuery {
  qel::json::Opt<std::int64_t> page, page_size;
  qel::json::Opt<std::string> search, never;
  qel::json::Opt<bool> desc;
};
// query_string emits pairs in the order named here and leaves out each field left unset.
QEL_FIELDS(SampleQuery, page, page_size, search, never, desc)

TEST(Url, QueryKeepsTheRecordOrderAndSkipsAbsentPairs) {
  EXPECT_EQ(qel::api::query_string(SampleQuery{}), "");
  EXPECT_EQ(qel::api::query_string(SampleQuery{.page = 1, .page_size = 30, .search = "a b&c"}),
            "page=1&page_size=30&search=a+b%26c");
  // A field set to false is still written: only absence drops a pair.
  EXPECT_EQ(qel::api::query_string(SampleQuery{.desc = false}), "desc=false");
}

}  // namespace
