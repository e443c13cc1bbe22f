// The compact view's writer, reader and schemas, on records declared here
// and on the platform's own: what is left out, where a long text is cut,
// and that the fast reader and the slow decoder write the same answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/issues.hpp"
#include "api/pulls.hpp"
#include "json/compact.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/record_schema.hpp"
#include "json/rendered.hpp"

namespace {

using qel::json::Opt;
using qel::json::StrMap;

struct Who {
  Opt<std::string> avatar, login;
};
QEL_FIELDS(Who, avatar, login)
QEL_COMPACT_AS(Who, login)

struct Entry {
  Opt<std::string> id;
  Opt<qel::json::MarkdownText> text;
  Opt<bool> flag;
  Opt<std::int64_t> count;
  Opt<Who> owner;
  Opt<std::vector<Who>> watchers;
  Opt<StrMap<std::string>> tags;
  Opt<std::string> hidden;
};
QEL_FIELDS(Entry, id, text, flag, count, owner, watchers, tags, hidden)
QEL_COMPACT(Entry, id, text, flag, count, owner, watchers, tags)
QEL_COMPACT_CLIP(Entry, text, "qel_get_entry", id)

std::string compact_of(const std::string& json, bool list) {
  std::string out;
  if (list) {
    auto value = qel::json::read<std::vector<Entry>>(json);
    EXPECT_TRUE(value) << json;
    qel::json::encode_compact(out, *value);
  } else {
    auto value = qel::json::read<Entry>(json);
    EXPECT_TRUE(value) << json;
    qel::json::encode_compact(out, *value);
  }
  return out;
}

TEST(Compact, EmptyFalseAndNullValuesAreLeftOutAndZeroIsKept) {
  struct Case {
    const char* given;
    const char* written;
  } cases[] = {
      {R"({"id":"1","flag":false,"count":0,"hidden":"x"})", R"({"id":"1","count":0})"},
      {R"({"id":"","flag":true,"owner":{"avatar":"a"}})", R"({"flag":true})"},  // a person without a login is no one
      {R"({"watchers":[{"login":"a"},{"avatar":"b"},{"login":""}],"tags":{"k":"","l":"v"}})",
       R"({"watchers":["a"],"tags":{"l":"v"}})"},
      {R"({"watchers":[],"tags":{},"owner":null})", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_of(c.given, false), c.written) << c.given;
}

TEST(Compact, ALongTextIsCutInListsOnlyAndOnACharacterBoundary) {
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "字";  // 300 bytes, 3 a character
  std::string entry = R"({"id":"9","text":")" + chinese + R"("})";
  // 160 bytes would split a character: 159 are kept.
  std::string cut;
  for (int i = 0; i < 53; ++i) cut += "字";
  EXPECT_EQ(compact_of("[" + entry + "]", true),
            R"([{"id":"9","text":")" + cut + R"(… [141 more bytes; the whole text: qel_get_entry, id 9]"}])");
  EXPECT_EQ(compact_of(entry, false), entry);
  // A text at the bound stays whole.
  std::string bound = R"({"text":")" + std::string(qel::json::kCompactClipBytes, 'x') + R"("})";
  EXPECT_EQ(compact_of("[" + bound + "]", true), "[" + bound + "]");
}

// The schema is made from the same declarations: only the kept fields, none
// required, a record that stands for one value described as that value.
TEST(Compact, TheOutputSchemaFollowsTheDeclarations) {
  auto schema = qel::json::output_schema<std::vector<Entry>, qel::json::OutputShape{.compact = true}>();
  const auto& entry = schema["$defs"]["Entry"];
  EXPECT_FALSE(entry["properties"].contains("hidden"));
  EXPECT_FALSE(entry.contains("required"));
  EXPECT_EQ(schema["$defs"]["Who"], qel::json::Value::parse(R"({"type":"string"})"));
  EXPECT_TRUE(schema["properties"].contains("next_page"));
  EXPECT_FALSE(schema["properties"].contains("truncated"));
  // As an answer of its own, such a record is an object of its one field.
  auto label = qel::json::output_schema<qel::api::Label, qel::json::OutputShape{.compact = true}>();
  EXPECT_EQ(label["properties"].size(), 1u);
  EXPECT_TRUE(label["properties"].contains("name"));
  // The full view's schema is what it was.
  auto full = qel::json::output_schema<std::vector<Entry>>();
  EXPECT_TRUE(full["$defs"]["Entry"]["properties"].contains("hidden"));
  EXPECT_FALSE(full["properties"].contains("next_page"));
}

// The compact view's fast reader (which skips what it does not show) and
// the slow path (parse, decode, then write) give the same answer.
template <class T>
void expect_same_compact(const std::string& text) {
  qel::json::RenderPolicy policy{.answers = qel::json::Answers::Compact};
  auto fast = qel::json::render_fast<T>(text, policy);
  ASSERT_TRUE(fast) << text;
  auto parsed = qel::json::parse(text);
  ASSERT_TRUE(parsed);
  qel::json::Rendered<T> slow;
  qel::json::DecodeError error;
  ASSERT_TRUE(qel::json::render_slowly(*parsed, policy, slow, error));
  EXPECT_EQ(fast->json, slow.json);
  EXPECT_EQ(fast->page_entries, slow.page_entries);
}

TEST(Compact, TheFastReaderAndTheSlowPathAgree) {
  const std::string person = R"({"avatar":"a","email":"e","freeze":false,"nickname":"N","username":"u"})";
  expect_same_compact<std::vector<qel::api::Issue>>(
      R"([{"author":)" + person + R"(,"assignees":[)" + person + R"(],"labels":[{"name":"bug","color":"f00"}],)"
      R"("number":"3","title":"t \"q\" 中","invisible":true,"unknown":[1,{"a":2}]},{"number":"4","state":null}])");
  expect_same_compact<qel::api::IssueDetail>(
      R"({"body":"b\nc","labels":[{"applied_by":)" + person + R"(,"name":"x"}],"statuses":{"k":[{"statuses":[{"state":"ok"}]}]}})");
  expect_same_compact<std::vector<qel::api::PullRequest>>(R"([{"body":")" + std::string(500, 'y') +
                                                          R"(","number":"8","base":{"ref":"main","repo":{"path":"g/r"}}}])");
}

}  // namespace
