// The output cap: where a long result text is cut and what the note says.
#include <gtest/gtest.h>

#include "rails/output.hpp"

namespace {

using qel::rails::cap_output;

std::string note(std::size_t left_out) {
  return "\n[output truncated: " + std::to_string(left_out) +
         " more bytes not shown; narrow the arguments or fetch the rest page by page]";
}

TEST(OutputCap, TextThatFitsIsLeftAlone) {
  EXPECT_EQ(cap_output("short", 5), "short");
  EXPECT_EQ(cap_output("", 1), "");
}

// Whatever the text and the limit: the result fits the limit (unless even the
// note alone does not), keeps a prefix of the text that ends on a character
// boundary and uses the room, and its note counts what was left out.
TEST(OutputCap, CutsAtCharacterBoundariesAndCountsWhatIsLeftOut) {
  std::string mixed;
  for (int i = 0; i < 100; ++i) mixed += "\xF0\x9F\x98\x80" "é仓a";  // four, two, three and one bytes
  struct Case {
    std::string text;
    std::size_t first_limit, last_limit;
  } cases[] = {{std::string(3000, 'a'), 100, 140}, {mixed, 100, 140}, {mixed, 5, 10}};
  for (const auto& c : cases) {
    for (std::size_t limit = c.first_limit; limit <= c.last_limit; ++limit) {
      SCOPED_TRACE(limit);
      std::string got = cap_output(c.text, limit);
      std::string kept = got.substr(0, got.find('\n'));
      ASSERT_TRUE(c.text.starts_with(kept));
      EXPECT_NE(static_cast<unsigned char>(c.text[kept.size()]) & 0xC0, 0x80);
      EXPECT_EQ(got.substr(kept.size()), note(c.text.size() - kept.size()));
      if (note(c.text.size()).size() < limit) {
        EXPECT_LE(got.size(), limit);
        EXPECT_GT(got.size() + 4, limit);  // at most a partial character left unused
      } else {
        EXPECT_EQ(kept, "");
      }
    }
  }
}

}  // namespace
