// The reader's numbers against std::from_chars, the parser it stood on
// before (libstdc++ has it; the libc++ that macOS ships does not, hence
// fast_float now). A number is written back from the double it was read
// as, so the same bits, and the same values refused, keep every output
// byte as it was.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace {

struct Parsed {
  bool ok = false;
  std::uint64_t bits = 0;
};

// Today's reader on one JSON number.
Parsed read_number(const std::string& text) {
  qel::json::Reader reader(text);
  qel::json::Number n;
  if (!reader.number(n) || !reader.finish()) return {};
  if (n.kind != qel::json::Number::Kind::Float) return {true, n.kind == qel::json::Number::Kind::Signed
                                                                  ? static_cast<std::uint64_t>(n.i)
                                                                  : n.u};
  return {true, std::bit_cast<std::uint64_t>(n.d)};
}

const std::regex& json_number() {
  static const std::regex grammar(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
  return grammar;
}

// What the reader gave before: JSON's number grammar, then integers as it
// reads them itself and anything with a fraction or exponent through
// std::from_chars.
Parsed read_number_before(const std::string& text) {
  if (!std::regex_match(text, json_number())) return {};
  bool is_float = text.find_first_of(".eE") != std::string::npos;
  if (!is_float) return read_number(text);
  double d = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (error != std::errc() || end != text.data() + text.size()) return {};
  return {true, std::bit_cast<std::uint64_t>(d)};
}

void expect_same(const std::string& text) {
  Parsed now = read_number(text), before = read_number_before(text);
  EXPECT_EQ(now.ok, before.ok) << text;
  if (now.ok && before.ok) {
    EXPECT_EQ(now.bits, before.bits) << text;
  }
}

TEST(JsonNumber, EdgeCasesReadAsStdFromChars) {
  const char* cases[] = {
      // zeros and signs
      "0.0", "-0.0", "0e0", "-0e5", "0E-999", "0.000000000000000000000e400", "-0.0e-400",
      // subnormals: the smallest, the rounding boundary below it, the largest
      "4.9406564584124654e-324", "5e-324", "2.4703282292062328e-324", "2.4703282292062327e-324", "2.5e-324",
      "2.4e-324", "1e-320", "2.2250738585072009e-308", "2.2250738585072011e-308", "2.2250738585072014e-308",
      // past the ends of the range: refused
      "1e-400", "-1e-400", "1e400", "-1e400", "1.7976931348623159e308", "1e309",
      "0.00000000000000000000000000000000000000000000001e-300",
      // the largest double and the boundary of rounding up to infinity
      "1.7976931348623157e308", "1.7976931348623158e308", "1.797693134862315807e308", "-1.7976931348623157e308",
      // 17 significant digits, halfway cases, long mantissas
      "0.1", "0.30000000000000004", "9007199254740993.0", "9007199254740992.5", "1.0000000000000002",
      "3.141592653589793238462643383279", "123456789012345678901234567890.5e-10",
      "2.2250738585072012e-308", "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
      "7.2057594037927933e16", "8.988465674311579539e307",
      // exponents of every size and form
      "1e0", "1E+0", "1e-0", "1e22", "1e23", "1e-22", "1e-23", "1e308", "1e-307", "1e+308", "5e-1", "1.5E10",
      "12345678901234567890e-20", "1e0000000000000000000000000000000000000000000000001",
      // integers as before, and what the grammar refuses
      "0", "-0", "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "1.", ".5", "01.5", "1e", "1e+", "-", "+1.0", "1.5x", "inf", "nan"};
  for (const char* text : cases) expect_same(text);
}

// Every number in the fuzz seeds (platform answers, protocol lines, config
// files), as the reader would meet it.
TEST(JsonNumber, FuzzCorpusNumbersReadAsStdFromChars) {
  const std::regex& number = json_number();
  std::size_t seen = 0, floats = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QEL_SOURCE_DIR "/fuzz/corpus")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
      std::string token = it->str();
      expect_same(token);
      ++seen;
      if (token.find_first_of(".eE") != std::string::npos) ++floats;
    }
  }
  EXPECT_GT(seen, 100u);
  EXPECT_GT(floats, 10u);
}

// Random doubles of every magnitude written with 17 and with fewer digits,
// and random decimal strings with long mantissas and wide exponents.
TEST(JsonNumber, RandomValuesReadAsStdFromChars) {
  std::mt19937_64 random(20261213);
  char buffer[64];
  for (int i = 0; i < 100000; ++i) {
    double d = std::bit_cast<double>(random());
    if (std::isnan(d) || std::isinf(d)) continue;
    if (i % 2) {
      std::snprintf(buffer, sizeof buffer, "%.17g", d);
    } else {
      std::snprintf(buffer, sizeof buffer, "%.*e", i % 17, d);
    }
    std::string text = buffer;
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    expect_same(text);
  }
  std::uniform_int_distribution<int> digits(1, 40), exponent(-360, 330), digit(0, 9);
  for (int i = 0; i < 50000; ++i) {
    std::string text = i % 3 ? "" : "-";
    int n = digits(random);
    for (int k = 0; k < n; ++k) text += static_cast<char>('0' + (k == 0 ? 1 + digit(random) % 9 : digit(random)));
    text += "e" + std::to_string(exponent(random));
    expect_same(text);
  }
}

}  // namespace
