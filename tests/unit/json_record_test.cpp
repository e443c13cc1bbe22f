// The generic record rules: strict kinds, null as absent, unknown keys
// skipped, duplicate known keys refused, output in field-list order.
#include <gtest/gtest.h>

#include "api/repositories.hpp"
#include "json/enums.hpp"
#include "json/record.hpp"

namespace {

using qel::json::decode;
using qel::json::encode;
using qel::json::Opt;
using qel::json::parse;

struct Sample {
  Opt<std::string> name;
  Opt<std::int64_t> count;
  Opt<bool> flag;
  Opt<double> score;
  Opt<std::vector<std::string>> tags;
  Opt<qel::json::StrMap<std::string>> attrs;
};
// The order of this field list is the order encode writes fields in, whatever order the input had;
// the first case below reads "flag" before "name" and writes "name" first.
QEL_FIELDS(Sample, name, count, flag, score, tags, attrs)

template <class T>
std::string roundtrip(const std::string& text) {
  // Failures carry a stage prefix, "parse: " for malformed JSON and "error: " for a well-formed
  // value of the wrong shape, so each expected string shows which step refused the input.
  auto value = parse(text);
  if (!value) return "parse: " + value.error().message;
  auto decoded = decode<T>(*value);
  if (!decoded) return "error: " + decoded.error().text();
  return encode(*decoded);
}

// Unknown keys such as "extra" are dropped, and null reads as an absent field, so nothing is
// written for it. The integer 2 given for the double field comes back as 2.0. Map keys come out
// sorted, so {"b","a"} is written as a then b.
TEST(JsonRecord, DecodesAndWritesBackInFieldOrder) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({})", R"({})"},
      {R"({"flag":true,"name":"a","extra":{"x":[1]}})", R"({"name":"a","flag":true})"},
      {R"({"name":null,"count":null})", R"({})"},
      {R"({"count":-9223372036854775808,"score":2})", R"({"count":-9223372036854775808,"score":2.0})"},
      {R"({"tags":[],"attrs":{}})", R"({"tags":[],"attrs":{}})"},
      {R"({"name":"é\u0001\"\\\n"})", "{\"name\":\"é\\u0001\\\"\\\\\\n\"}"},
      {R"({"attrs":{"b":"2","a":"1"}})", R"({"attrs":{"a":"1","b":"2"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip<Sample>(c.input), c.expected) << c.input;
}

// Each message gives the kind found, the kind wanted and a path: array elements as tags[1], map
// entries as attrs.k. 9223372036854775808 is one past the i64 maximum, so it counts as a wrong
// value rather than a wrong type.
TEST(JsonRecord, RejectsWrongKindsWithWhereAndWhat) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"name":7})", "error: invalid type: integer `7`, expected a string at name"},
      {R"({"count":"7"})", "error: invalid type: string \"7\", expected i64 at count"},
      {R"({"count":1.5})", "error: invalid type: floating point `1.5`, expected i64 at count"},
      {R"({"count":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at count"},
      {R"({"flag":"true"})", "error: invalid type: string \"true\", expected a boolean at flag"},
      {R"({"tags":["a",null]})", "error: invalid type: null, expected a string at tags[1]"},
      {R"({"tags":"a"})", "error: invalid type: string \"a\", expected a sequence at tags"},
      {R"({"attrs":{"k":1}})", "error: invalid type: integer `1`, expected a string at attrs.k"},
      {R"({"name":"a","name":"b"})", "error: duplicate field `name`"},
      {R"([])", "error: invalid type: sequence, expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip<Sample>(c.input), c.expected) << c.input;
}

// Names that share their length and first and last letters land in one
// bucket of the key index; the rest are of every length it compares apart.
struct NameClash {
  // Besides the three names sharing a bucket, the names are 1, 2, 4, 6, 8, 16 and 26 bytes long.
  Opt<std::int64_t> a1z, a2z, a3z, b, cd, efgh, uvwxyz, ijklmnop, qrstuvwxyzabcdef, a_name_longer_than_sixteen;
};
QEL_FIELDS(NameClash, a1z, a2z, a3z, b, cd, efgh, uvwxyz, ijklmnop, qrstuvwxyzabcdef, a_name_longer_than_sixteen)

TEST(JsonRecord, FindsEachKeyAmongFieldsThatLookAlike) {
  using qel::json::field_names;
  using qel::json::field_position;
  // field_names follows the QEL_FIELDS order, so each name must map back to its own index.
  const auto& names = field_names<NameClash>;
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(field_position<NameClash>(names[i]), i) << names[i];
  // Keys that differ from a name in one byte, anywhere, or in length; "j"
  // shares the bucket of "b".
  for (const char* key : {"", "a", "j", "a4z", "a1y", "b1z", "a1", "a1zz", "c", "bb", "ce", "efgX", "Xfgh", "efXh",
                          "uvwxXz", "uXwxyz", "ijklmnoX", "ijkXmnop", "Xjklmnop", "ijklmnopq", "qrstuvwxyzabcdeX",
                          "qrstuvwXyzabcdef", "qrstuvwxyzabcdXf",
                          "a_name_longer_than_sixteeN", "a_name_longer_thXn_sixteen", "a_name_longer_than_sixteen_"}) {
    // A miss is reported as names.size(), one past the last index: 10 for these ten fields.
    EXPECT_EQ(field_position<NameClash>(key), names.size()) << key;
  }
  // "a4z" and "efXh" each differ from a real field by one byte and are skipped as unknown. The
  // known keys arrive shuffled but are written back in field order.
  auto read = qel::json::read<NameClash>(
      R"({"a3z":3,"a4z":0,"a1z":1,"efXh":0,"a2z":2,"qrstuvwxyzabcdef":8,"a_name_longer_than_sixteen":9,"cd":5})");
  ASSERT_TRUE(read);
  EXPECT_EQ(encode(*read), R"({"a1z":1,"a2z":2,"a3z":3,"cd":5,"qrstuvwxyzabcdef":8,"a_name_longer_than_sixteen":9})");
}

// Repeating an unknown key is not an error, unlike repeating a known field. The free-form value
// keeps the later "b" (3) and writes object keys sorted.
TEST(JsonRecord, DuplicateUnknownKeysAreSkippedAndFreeFormValuesKeepTheLastOne) {
  EXPECT_EQ(roundtrip<Sample>(R"({"x":1,"x":2,"name":"a"})"), R"({"name":"a"})");
  EXPECT_EQ(roundtrip<qel::json::AnyJson>(R"({"b":1,"a":[1,2.5,null,{"d":1,"c":2}],"b":3})"),
            R"({"a":[1,2.5,null,{"c":2,"d":1}],"b":3})");
}

// Variant names must match exactly, so "public" is refused and the message lists the allowed
// names. {"Owner":null} reads as "Owner", numeric codes outside their listed set are refused, and
// the zero time 0001-01-01 decodes to an invalid time.
TEST(JsonRecord, RepositoryRecordFollowsItsEnumerationsAndTimes) {
  using qel::api::Repos4User;
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"path":"g/r","name":"r","id":"1"})", R"({"id":"1","name":"r","path":"g/r"})"},
      {R"({"visibility_level":"Public","access":"Master","flags":"Wiki","status":2})",
       R"({"access":"Master","flags":"Wiki","status":2,"visibility_level":"Public"})"},
      {R"({"visibility_level":"public"})",
       "error: unknown variant `public`, expected one of `Private`, `Public`, `Secret` at visibility_level"},
      {R"({"flags":"Docs"})",
       "error: unknown variant `Docs`, expected one of `Unknown`, `KnowledgeBase`, `NPC`, `Skills`, `Wiki` at flags"},
      {R"({"access":{"Owner":null}})", R"({"access":"Owner"})"},
      {R"({"status":3})", "error: invalid value: 3, expected one of: 0, 1, 2 at status"},
      {R"({"status":"1"})", "error: invalid type: string \"1\", expected u8 at status"},
      {R"({"forked_from_repo":{"resource_type":5}})",
       "error: invalid value: 5, expected one of: 0, 1, 2, 3, 4 at forked_from_repo.resource_type"},
      {R"({"last_updated_at":"0001-01-01T00:00:00Z"})", R"({"last_updated_at":{"valid":false}})"},
      {R"({"last_updated_at":"2024-01-02T03:04:05Z"})",
       R"({"last_updated_at":{"time":"2024-01-02T03:04:05Z","valid":true}})"},
      {R"({"last_updated_at":{"valid":true}})", R"({"last_updated_at":{"valid":true}})"},
      {R"({"last_updated_at":12})",
       "error: data did not match any variant of untagged enum Repr at last_updated_at"},
      {R"({"languages":[{"color":"red"}]})", "error: invalid type: sequence, expected struct RepoLanguage at languages"},
      {R"({"tags":[1,"a",null,{"b":1,"a":2}]})", R"({"tags":[1,"a",null,{"a":2,"b":1}]})"},
      {R"({"fork_count":"3"})", "error: invalid type: string \"3\", expected i64 at fork_count"},
      {R"({"id":12})", "error: invalid type: integer `12`, expected a string at id"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip<Repos4User>(c.input), c.expected) << c.input;
}

// Inside a list the path starts with the element index, as in [1].forked_from_repo.root_id.
TEST(JsonRecord, ListsAndNestedPathsInErrors) {
  using List = std::vector<qel::api::Repos4User>;
  EXPECT_EQ(roundtrip<List>(R"([{"id":"1"},{"forked_from_repo":{"root_id":"x"}}])"),
            "error: invalid type: string \"x\", expected i64 at [1].forked_from_repo.root_id");
  EXPECT_EQ(roundtrip<List>("[]"), "[]");
  EXPECT_EQ(roundtrip<List>("{}"), "error: invalid type: map, expected a sequence");
}

// Nesting 100000 arrays deep must end in a plain "recursion limit exceeded" error instead of
// exhausting the stack, while 100 levels still parse.
TEST(JsonParse, RefusesDeepNestingWithoutRecursing) {
  std::string deep(100000, '[');
  auto parsed = parse(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "recursion limit exceeded");
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse(ok));
}

// Empty input, a leading byte-order mark, bytes after the value and invalid UTF-8 in a string are
// each refused.
TEST(JsonParse, RejectsInvalidUtf8AndTrailingGarbage) {
  EXPECT_FALSE(parse("\"\xff\""));
  EXPECT_FALSE(parse("{} x"));
  EXPECT_FALSE(parse("\xEF\xBB\xBF{}"));  // a byte-order mark is not JSON
  EXPECT_FALSE(parse(""));
}

}  // namespace
