// Number and string forms of the compact writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/write.hpp"

namespace {

TEST(JsonWrite, FloatsUseShortestRoundTripFormKeepingPointZero) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(qel::json::format_double(c.value), c.expected) << c.value;
}

TEST(JsonWrite, StringsEscapeOnlyWhatJsonRequires) {
  EXPECT_EQ(qel::json::quote_string("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(qel::json::quote_string("\b\t\n\f\r\x01\x1f\x7f"), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"");
  EXPECT_EQ(qel::json::quote_string("中文"), "\"中文\"");
}

TEST(JsonWrite, LossyUtf8ReplacesEachMalformedSequence) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"中", "中"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},             // truncated 3-byte sequence: one replacement
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form: two replacements
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"", ""},
      // Well-formed text before, between and after the replaced units.
      {"ab\xff" "cd\xff" "ef", "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD" "ef"},
      {"\xff" "中\xE4\xB8", "\xEF\xBF\xBD" "中\xEF\xBF\xBD"},
      {"\xff\xff", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(qel::json::utf8_lossy(c.input), c.expected);
}

}  // namespace

namespace {

TEST(JsonWrite, MalformedUtf8NeverReachesTheOutput) {
  EXPECT_EQ(qel::json::quote_string("last read: '\xff'"), "\"last read: '\xEF\xBF\xBD'\"");
}

// The writer copies runs of plain bytes and checks UTF-8 as it goes; what it
// writes must not depend on where runs, escapes and sequences meet, nor on
// where in the string a malformed sequence turns up.
TEST(JsonWrite, RunsEscapesAndSequencesMeetAnywhere) {
  struct Case {
    std::string input;
    std::string expected;  // without the quotes
  } cases[] = {
      {"", ""},
      {"\"", "\\\""},
      {"\"\"\\", "\\\"\\\"\\\\"},
      {"a\\b", "a\\\\b"},
      {"a\nb\tc", "a\\nb\\tc"},
      {"\x1f" "end", "\\u001f" "end"},
      {"start\x01", "start\\u0001"},
      {std::string("nul\0in", 6), "nul\\u0000in"},
      {"中\"文\n", "中\\\"文\\n"},
      {"\xDF\xBF\xE0\xA0\x80", "\xDF\xBF\xE0\xA0\x80"},                  // U+07FF, U+0800
      {"\xEF\xBF\xBF\xF0\x90\x80\x80", "\xEF\xBF\xBF\xF0\x90\x80\x80"},  // U+FFFF, U+10000
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                          // U+10FFFF
      // Malformed after escapes were written: the whole string is repaired.
      {"a\"b\n\xff", "a\\\"b\\n\xEF\xBF\xBD"},
      {"\"\xE4\xB8", "\\\"\xEF\xBF\xBD"},  // truncated at the very end
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xC1\xBF x", "\xEF\xBF\xBD\xEF\xBF\xBD x"},
      {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80\"", "\xEF\xBF\xBD\\\""},
  };
  for (const auto& c : cases) {
    std::string out = "prefix";
    qel::json::write_string(out, c.input);
    EXPECT_EQ(out, "prefix\"" + c.expected + "\"") << c.input;
    // Escaping is local, so the same bytes between plain text come out the
    // same wherever they fall against the blocks the writer reads at once
    // and the buffer it fills, however long the text.
    for (std::size_t before : {1, 7, 15, 16, 17, 31, 4090, 4095, 4096, 4100}) {
      for (std::size_t after : {0, 3, 16, 40}) {
        std::string head(before, 'h'), tail(after, 't');
        EXPECT_EQ(qel::json::quote_string(head + c.input + tail), "\"" + head + c.expected + tail + "\"")
            << c.input << " after " << before << " bytes, before " << after;
      }
    }
  }
}

// Text our own writer produced is quoted by escaping quotes and backslashes
// only; it must come out exactly as the general writer writes it, wherever
// its escapes fall against the sixteen-byte blocks and against the 8 KB
// the quoting writes at a time.
TEST(JsonWrite, OwnJsonIsQuotedLikeAnyText) {
  std::string record;
  qel::json::write_string(record, "标题 \"quoted\" back\\slash\nline\ttab\x01");
  const std::string texts[] = {
      "",
      "{}",
      "[]",
      R"({"name":"r","id":"1"})",
      "{\"title\":" + record + ",\"n\":12,\"ok\":true,\"x\":null}",
      R"([{"a":"\\\\\"\""},{"b":"中文"}])",
      // Whole blocks that are nothing but bytes to escape.
      qel::json::quote_string(std::string(40, '"') + std::string(40, '\\') + "x"),
  };
  for (const auto& text : texts) {
    for (std::size_t pad : {0, 1, 15, 16, 17, 33, 8150, 8170, 8185, 8191, 8200}) {
      std::string json = "[" + std::string(pad, ' ') + (text.empty() ? "0" : text) + "]";
      std::string fast = "prefix", general = "prefix";
      qel::json::write_json_as_string(fast, json);
      qel::json::write_string(general, json);
      EXPECT_EQ(fast, general) << json;
    }
  }
}

}  // namespace
