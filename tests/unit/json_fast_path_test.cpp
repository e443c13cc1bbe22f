// The fast paths against the slow path they stand in for (json::parse, then
// json::decode): json::read straight from the text into the record, and
// json::Rendered, from the text straight to the record's written form; and
// json::read_tree, the reader's document tree, against the JSON library's
// (json::parse_full).
// Answers take a fast path first and fall back to the slow one whenever it
// gives up, so one rule keeps every output the same: whatever a fast path
// accepts, the slow path accepts too, with the same record written the same
// way. And they must accept the ordinary answers, or nothing gets faster.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api/builds.hpp"
#include "api/issues.hpp"
#include "api/knowledge_base.hpp"
#include "api/repositories.hpp"
#include "json/enums.hpp"
#include "json/lenient.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/rendered.hpp"
#include "same_tree.hpp"

namespace {

using qel::json::Opt;
using qel::json::StrMap;

struct ColorNames {
  static constexpr std::string_view type = "Color";
  static constexpr std::array<std::string_view, 2> names{"Red", "Blue"};
};
struct LevelCodes {
  static constexpr std::array<std::int64_t, 3> codes{0, 1, 7};
};

struct Inner {
  Opt<std::string> s;
  Opt<std::int64_t> i;
};
QEL_FIELDS(Inner, s, i)

// Every field kind there is, plus two fields the record cannot do without.
struct Probe {
  std::string name;
  std::int64_t count = 0;
  Opt<std::string> s;
  Opt<std::int64_t> i;
  Opt<double> d;
  Opt<bool> b;
  qel::json::DefaultedBool flag;
  Opt<qel::json::AnyJson> any;
  Opt<std::vector<std::string>> list;
  Opt<StrMap<std::string>> map;
  Opt<StrMap<qel::json::AnyJson>> meta;
  Opt<Inner> inner;
  Opt<std::vector<Inner>> inners;
  qel::json::LenientInt li;
  qel::json::LenientBool lb;
  Opt<qel::json::NullTime> t;
  Opt<qel::json::LenientStringList> texts;
  Opt<qel::json::NamedEnum<ColorNames>> color;
  Opt<qel::json::CodeEnum<LevelCodes>> level;
};
QEL_FIELDS(Probe, name, count, s, i, d, b, flag, any, list, map, meta, inner, inners, li, lb, t, texts, color, level)

// The record written back, or the slow path's error, or that fast gave up.
template <class T>
std::string slow(const std::string& text) {
  auto parsed = qel::json::parse(text);
  if (!parsed) return "parse error: " + parsed.error().message;
  auto decoded = qel::json::decode<T>(*parsed);
  if (!decoded) return "decode error: " + decoded.error().text();
  return qel::json::encode(*decoded);
}

template <class T>
std::optional<std::string> fast(const std::string& text) {
  auto read = qel::json::read<T>(text);
  if (!read) return std::nullopt;
  return qel::json::encode(*read);
}

template <class T>
std::optional<std::string> rendered(const std::string& text) {
  auto read = qel::json::render_fast<T>(text, qel::json::RenderPolicy{});
  if (!read) return std::nullopt;
  return read->json;
}

// The rule: when a fast path accepts, slow accepts with the same record.
template <class T>
void expect_fast_agrees(const std::string& text) {
  if (auto fast_text = fast<T>(text)) {
    EXPECT_EQ(*fast_text, slow<T>(text)) << "input: " << text;
  }
  if (auto rendered_text = rendered<T>(text)) {
    EXPECT_EQ(*rendered_text, slow<T>(text)) << "rendered, input: " << text;
  }
}

template <class T>
void expect_fast_accepts(const std::string& text) {
  auto fast_text = fast<T>(text);
  ASSERT_TRUE(fast_text) << "fast path gave up on " << text << "\nslow path: " << slow<T>(text);
  EXPECT_EQ(*fast_text, slow<T>(text)) << "input: " << text;
  auto rendered_text = rendered<T>(text);
  ASSERT_TRUE(rendered_text) << "rendering gave up on " << text;
  EXPECT_EQ(*rendered_text, slow<T>(text)) << "rendered, input: " << text;
}

using qel::testing::same_tree;

// The reader's tree, where it builds one, is the library's; and parse(),
// which takes the reader's first, answers as the library does.
void expect_tree_agrees(const std::string& text) {
  auto full = qel::json::parse_full(text);
  if (auto tree = qel::json::read_tree(text)) {
    ASSERT_TRUE(full) << "the reader took what the library refuses: " << text;
    EXPECT_TRUE(same_tree(*tree, *full)) << "input: " << text << "\nreader: " << tree->dump();
  }
  auto parsed = qel::json::parse(text);
  ASSERT_EQ(parsed.has_value(), full.has_value()) << text;
  if (parsed) {
    EXPECT_TRUE(same_tree(*parsed, *full)) << text;
  } else {
    EXPECT_EQ(parsed.error().message, full.error().message) << text;
  }
}

// Puts a JSON value into each place of a Probe where one can stand: every
// field, an unknown key, inside lists, maps and free-form values.
std::vector<std::string> probes_holding(const std::string& value) {
  const std::string head = R"({"name":"n","count":1,)";
  std::vector<std::string> out;
  for (const char* field : {"s", "i", "d", "b", "flag", "any", "list", "map", "meta", "inner", "inners", "li", "lb",
                            "t", "texts", "color", "level", "unknown", "name", "count"}) {
    out.push_back(head + "\"" + field + "\":" + value + "}");
    // Followed by more than a block of text, as most values are.
    out.push_back(head + "\"" + field + "\":" + value + R"(,"unknown":"more than sixteen bytes"})");
  }
  for (const char* shape : {R"("list":[%])", R"("map":{"k":%})", R"("meta":{"k":%})", R"("any":[1,%])",
                            R"("any":{"k":%})", R"("inner":{"s":%})", R"("inners":[{"i":%}])", R"("texts":[%])",
                            R"("t":{"time":%})", R"("t":{"valid":%})", R"("t":{"x":%})", R"("color":{"Red":%})",
                            R"("unknown":{"deep":[%]})"}) {
    std::string member = shape;
    member.replace(member.find('%'), 1, value);
    out.push_back(head + member + "}");
  }
  return out;
}

TEST(JsonFastPath, ReadsOrdinaryAnswersAsTheSlowPathDoes) {
  const std::string cases[] = {
      R"({"name":"n","count":3})",
      R"({"count":-9223372036854775808,"name":""})",
      R"({"name":"中文 \"引号\" \\ \/ \b\f\n\r\t \u00e9 \u4e2d \ud83d\ude00 \u0000","count":9223372036854775807})",
      R"({"name":"n","count":1,"s":"x","i":-5,"d":1.5,"b":true,"flag":false})",
      R"({"name":"n","count":1,"d":3,"any":null,"s":null,"i":null,"b":null,"flag":null,"t":null,"texts":null})",
      R"({"name":"n","count":1,"d":-0.0})",
      R"({"name":"n","count":1,"d":1e300})",
      R"({"name":"n","count":1,"d":2.2250738585072014e-308})",
      R"({"name":"n","count":1,"d":0.1e1,"unknown":[1,-2,3.5e-3,"x",{"a":[{}]},null,true,false]})",
      R"({"name":"n","count":1,"d":18446744073709551615})",
      R"({"name":"n","count":1,"any":{"b":1,"a":[1,-2,2.50,1E2,null,{"d":1,"c":"x"}],"b":18446744073709551615}})",
      R"({"name":"n","count":1,"any":-0})",
      R"({"name":"n","count":1,"list":[],"map":{},"meta":{},"inners":[]})",
      R"({"name":"n","count":1,"list":["a","b"],"map":{"b":"2","a":"1","b":"3"}})",
      R"({"name":"n","count":1,"meta":{"k":{"z":1,"y":[null]},"k":"last"}})",
      R"({"name":"n","count":1,"inner":{"s":"a","i":2,"x":{}},"inners":[{"s":"b"},{},{"i":null}]})",
      R"({"name":"n","count":1,"li":"12","lb":"True"})",
      R"({"name":"n","count":1,"li":" -7 ","lb":"  "})",
      R"({"name":"n","count":1,"li":"\u3000\u00a042\u3000","lb":" 0 "})",
      R"({"name":"n","count":1,"li":"","lb":""})",
      R"({"name":"n","count":1,"li":-3,"lb":-1})",
      R"({"name":"n","count":1,"li":9223372036854775807,"lb":18446744073709551615})",
      R"({"name":"n","count":1,"li":null,"lb":null})",
      R"({"name":"n","count":1,"t":"0001-01-01T00:00:00Z"})",
      R"({"name":"n","count":1,"t":"2024-01-02T03:04:05Z"})",
      R"({"name":"n","count":1,"t":""})",
      R"({"name":"n","count":1,"t":{"time":"x","valid":false,"other":[1,{"time":2}]}})",
      R"({"name":"n","count":1,"t":{"time":null,"valid":null}})",
      R"({"name":"n","count":1,"t":{}})",
      R"({"name":"n","count":1,"texts":[1,true,null,"x",{"b":1,"a":2},[1.0,-0],{"a":1,"a":2},1e2]})",
      R"({"name":"n","count":1,"color":"Blue","level":7})",
      R"({"name":"n","count":1,"color":{"Red":null},"level":0})",
      R"({"na\u006de":"escaped key","count":1})",
      R"({"name":"n","count":1,"x":1,"x":2,"unknown":{"dup":1,"dup":2}})",
      " \t\r\n{ \"name\" : \"n\" , \"count\" : 1 , \"list\" : [ \"a\" , \"b\" ] } \n\t\r ",
  };
  for (const auto& text : cases) expect_fast_accepts<Probe>(text);
  // Strings and keys that end at the edge of a sixteen-byte block, or just
  // past it, with an escape or a multi-byte character there; up to the
  // fourth block, the last that short strings are looked for in.
  for (std::size_t n : {14u, 15u, 16u, 17u, 31u, 32u, 47u, 48u, 62u, 63u, 64u, 65u}) {
    const std::string run(n, 'a');
    for (const std::string& tail : {std::string(), std::string(R"(\")"), std::string("中"), std::string(R"(\u4e2d)")}) {
      expect_fast_accepts<Probe>(R"({"name":")" + run + tail + R"(","count":1,")" + run + tail + R"(":2})");
    }
  }
}

TEST(JsonFastPath, ReadsTheRealAnswerRecords) {
  expect_fast_accepts<std::vector<qel::api::Issue>>(
      R"([{"number":"12","title":"登录失败","state":"open","state_reason":null,"priority":"P1",)"
      R"("author":{"username":"a","nickname":"甲","avatar":"https://x/a.png","email":"a@x","freeze":false,"is_npc":false},)"
      R"("assignees":[{"username":"b"},{"username":"c","freeze":true}],)"
      R"("labels":[{"id":"1","name":"bug","color":"#f00","description":"错误","creator":{"username":"a"},)"
      R"("applied_by":{"username":"b"}}],"comment_count":4,"invisible":false,"created_at":"2025-01-02T03:04:05+08:00",)"
      R"("updated_at":"2025-01-03T03:04:05+08:00","closed_at":null,"extra":{"nested":[1,2]}}])");
  expect_fast_accepts<qel::api::IssueDetail>(
      R"({"number":"1","properties":[{"key":"k","name":"n","type":"number","value":"3"}],)"
      R"("statuses":{"ci":[{"key":{"sha":"abc"},"statuses":[{"state":"ok","tasks":{"t":"done"}}]}]}})");
  expect_fast_accepts<qel::api::Repos4User>(
      R"({"id":"1","access":"Master","flags":"Wiki","status":2,"visibility_level":"Public",)"
      R"("forked_from_repo":{"resource_type":4,"root_id":9},"last_updated_at":"0001-01-01T00:00:00Z",)"
      R"("tags":[1,"a",null,{"b":1,"a":2}],"display_module":{"activity":true}})");
  expect_fast_accepts<std::vector<qel::api::QueryKnowledgeBaseRes>>(
      R"([{"chunk":"c","score":0.875,"metadata":{"path":"a.md","line":[1,2],"m":{"z":null,"a":1.0}}}])");
  expect_fast_accepts<std::vector<qel::api::Comment>>(
      R"([{"id":"9","reactions":[{"count":2,"reaction":"+1","top_users":[{"username":"u"}]}]}])");
  expect_fast_accepts<qel::json::AnyJson>(R"({"b":[1,2.5,null],"a":{"d":"x","c":true},"b":3})");
  for (const char* empty : {"null", "[]", "{}"}) {
    expect_fast_agrees<std::vector<qel::api::Issue>>(empty);
    expect_fast_agrees<qel::api::Label>(empty);
  }
}

// Values in every place of a record, many of which the slow path refuses or
// words as an error: the fast path must never get further than it.
TEST(JsonFastPath, NeverAcceptsWhatTheSlowPathRefuses) {
  const std::string values[] = {
      // Kinds the fields may or may not take.
      "null", "true", "false", "0", "-0", "1", "-1", "7", "2", "1.0", "1.5", "-0.0", "1e3", "1E-3", "2.5e+2",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "123456789012345678901234567890", "1e308", "1e309", "-1e400",
      "1e-400", "4.9e-324", R"("")", R"("x")", R"("Red")", R"("red")", R"(" 12 ")", R"("1e3")", R"("+-1")",
      R"("0001-01-01T00:00:00Z")", "[]", "[1]", "[null]", R"(["a",null])", "{}", R"({"Red":null})",
      R"({"Red":null,"Blue":null})", R"({"Red":null,"Red":null})", R"({"Green":null})", R"({"Red":1})",
      R"({"time":"a","time":"b"})", R"({"valid":true,"valid":false})", R"({"s":"a","s":"b"})", R"({"i":"1"})",
      R"({"k":1,"k":"v"})", R"({"k":"v","k":1})",
      // Text that is not JSON at all.
      "", "nul", "nulll", "tru", "True", "fals", "falsy", "falsE", "False", "NaN", "Infinity", "-Infinity", "+1", "01", "-01", "00", "1.", ".5", "-",
      "1e", "1e+", "1.e3", "0x10", "1_000", "[1,]", "[,1]", "[1 2]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}",
      "{a:1}", "{'a':1}", "['a']", "[", "]", "{", "}", "\"", R"("abc)", R"("\x")", R"("\u12")", R"("\u12G4")",
      R"("\U0041")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800\ud800")", R"("\udc00\ud800")",
      R"("\ud800x")", "\"a\tb\"", "\"a\nb\"", std::string("\"a\0b\"", 5), "\"\x7f\"", "\"\xff\"", "\"\xc0\x80\"",
      "\"\xc3\"", "\"\xe4\xb8\"", "\"\xed\xa0\x80\"", "\"\xef\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"",
      "\"\xe0\x9f\xbf\"", "\"\xf0\x8f\xbf\xbf\"", "\xef\xbb\xbf" "1", "1 2", "\v1", "\f1", "\xc2\xa0" "1",
      "/*c*/1", "[1]]", "{}}",
      // Long strings, whose bytes are checked sixteen at a time: a bad byte
      // in a block before the closing quote's, and a sequence the quote cuts.
      "\"" + std::string(20, 'a') + "\xff" + std::string(20, 'b') + "\"",
      "\"" + std::string(17, 'a') + "\xe4\xb8\xad\xe4\xb8" + std::string(20, 'b') + "\"",
      [] {
        std::string text = "\"";
        for (int i = 0; i < 20; ++i) text += "中";
        return text + "\xe4\xb8\"";
      }(),
  };
  std::vector<std::string> all(std::begin(values), std::end(values));
  // Short strings, looked for in up to four sixteen-byte blocks: a byte to
  // refuse at a block's last place or just after it, and a string the text
  // ends inside.
  for (std::size_t n : {15u, 31u, 47u, 63u}) {
    const std::string run(n, 'a');
    for (const char* tail : {"\x01\"", "a\x01\"", "\xff\"", "\\x\"", "\\"}) all.push_back("\"" + run + tail);
    all.push_back("\"" + run.substr(1) + "\xe4\xb8\"");
    all.push_back("\"" + run);
  }
  for (const auto& value : all) {
    for (const auto& text : probes_holding(value)) {
      expect_fast_agrees<Probe>(text);
      expect_tree_agrees(text);
    }
    expect_fast_agrees<Probe>(value);
    expect_tree_agrees(value);
    expect_fast_agrees<qel::json::AnyJson>(value);
    expect_fast_agrees<std::vector<qel::api::Issue>>("[" + value + "]");
  }
}

TEST(JsonFastPath, GivesUpOnRepeatedFieldsAndMissingOnes) {
  const char* refused[] = {
      R"({"name":"n","count":1,"s":"a","s":"b"})",
      R"({"name":"n","count":1,"inner":{"s":"a","s":"a"}})",
      R"({"name":"n","count":1,"name":"m"})",
      R"({"name":"n","count":1,"li":1,"li":1})",
      R"({"name":"n","count":1,"na\u006de":"m"})",
      R"({"name":"n"})",
      R"({"count":1})",
      R"({"name":null,"count":1})",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(fast<Probe>(text)) << text;
    EXPECT_FALSE(rendered<Probe>(text)) << text;
    EXPECT_TRUE(slow<Probe>(text).starts_with("decode error: ")) << text;
  }
}

// json::parse refuses containers nested deeper than kMaxDepth anywhere in the
// text, even under a key nobody reads.
TEST(JsonFastPath, HoldsTheSameNestingLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (std::size_t depth : {qel::json::kMaxDepth - 2, qel::json::kMaxDepth - 1, qel::json::kMaxDepth,
                            qel::json::kMaxDepth + 1, std::size_t{100000}}) {
    std::string in_unknown = R"({"name":"n","count":1,"x":)" + nested(depth - 1) + "}";
    std::string in_any = R"({"name":"n","count":1,"any":)" + nested(depth - 1) + "}";
    for (const auto& text : {in_unknown, in_any}) {
      expect_fast_agrees<Probe>(text);
      expect_tree_agrees(text);
      EXPECT_EQ(fast<Probe>(text).has_value(), depth <= qel::json::kMaxDepth) << "depth " << depth;
      EXPECT_EQ(rendered<Probe>(text).has_value(), depth <= qel::json::kMaxDepth) << "depth " << depth;
    }
  }
}

// Random damage to good answers: bytes replaced, dropped, doubled and
// inserted, at random places, from a set that matters to a JSON reader.
TEST(JsonFastPath, AgreesOnDamagedAnswers) {
  const std::string seeds[] = {
      R"({"name":"名字","count":12,"s":"a\"b","i":-3,"d":2.5e-1,"b":true,"any":{"k":[1,"x",null]},"list":["a"],)"
      R"("map":{"k":"v"},"inner":{"s":"x"},"li":" 4 ","lb":"false","t":{"time":"t","valid":true},"texts":[1,"x"],)"
      R"("color":"Red","level":1,"unknown":[{"a":[]}]})",
      R"({"name":"n","count":0,"t":"2024-01-01T00:00:00Z","any":"\u00e9\ud83d\ude00","meta":{"m":[true,false]}})",
  };
  std::string alphabet = "\"\\{}[],:0123456789-+.eE nultrfasu\t\n\r\x7f\xff\xc3\xa9\xe4\xb8\xad";
  alphabet += '\0';
  std::mt19937 random(20251212);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::size_t accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[round % 2];
    for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
      std::size_t at = pick(text.size());
      switch (pick(4)) {
        case 0: text[at] = alphabet[pick(alphabet.size())]; break;
        case 1: text.erase(at, 1); break;
        case 2: text.insert(at, text.substr(at, 1 + pick(8))); break;
        default: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
      }
      if (text.empty()) text = "{";
    }
    expect_fast_agrees<Probe>(text);
    expect_tree_agrees(text);
    if (fast<Probe>(text) && rendered<Probe>(text)) ++accepted;
    if (HasFailure()) return;
  }
  // Some damage leaves a valid answer; the rule was then checked on success too.
  EXPECT_GT(accepted, 100u);
}

// Request lines, the texts parsed on every call, are read by the reader
// (or nothing got faster); a repeated key is left to the library, which
// marks it for the record decoders to refuse.
TEST(JsonTree, ReadsRequestLinesAndLeavesRepeatedKeysToTheLibrary) {
  const std::string taken[] = {
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"qel_list_issues","arguments":{"repo":"g/r"}}})",
      R"({"jsonrpc":"2.0","id":"a-\u00e9","method":"tools/call","params":{"name":"qel_create_issue",)"
      R"("arguments":{"repo":"g/r","title":"引号 \"x\"\n","labels":["a","b"],"weight":-3,"due":1.5e2,"confidential":false,)"
      R"("note":null},"_meta":{"progressToken":18446744073709551615}}})",
      " \t\r\n{ \"jsonrpc\" : \"2.0\" , \"method\" : \"notifications/initialized\" }\n",
  };
  for (const auto& text : taken) {
    EXPECT_TRUE(qel::json::read_tree(text)) << text;
    expect_tree_agrees(text);
  }
  const std::string repeated = R"({"params":{"arguments":{"repo":"a","repo":"b"}}})";
  EXPECT_FALSE(qel::json::read_tree(repeated));
  auto parsed = qel::json::parse(repeated);
  ASSERT_TRUE(parsed);
  const auto& arguments = (*parsed)["params"]["arguments"];
  EXPECT_EQ(arguments["repo"], "b");
  EXPECT_TRUE(arguments.contains(std::string("\xff") + "repo"));
}

}  // namespace
