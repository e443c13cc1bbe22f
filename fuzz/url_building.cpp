// Values from tool arguments through the address building of every platform
// call: api::path_value into one of the endpoints' path templates
// (fill_path), make_url, and form_encode for the query.
//
// Checked: the address is visible ASCII; no segment of its path is a dot
// segment that a URL parser would resolve (so a value cannot climb out of
// its place in the template); form_encode writes only its safe set, and
// decoding gives the text back.
//
// The input is read with FuzzedDataProvider: strings from the front, each
// ended by a backslash and one more byte; choices and integers from the back
// (the seed files follow that layout).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/url.hpp"
#include "check.hpp"

namespace {

using namespace qel;

// The templates of src/api/*.cpp, in their shapes.
constexpr std::string_view kTemplates[] = {
    "{}",
    "{}/-/issues/{}/comments/{}",
    "{}/-/issues/{}/labels/{}",
    "{}/-/build/logs/stage/{}/{}/{}",
    "{}/-/build/runner/download/log/{}",
    "{}/-/sub-groups",
    "user/repos",
};

bool is_dot_segment(std::string segment) {
  for (char& c : segment) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return segment == "." || segment == ".." || segment == "%2e" || segment == ".%2e" || segment == "%2e." ||
         segment == "%2e%2e";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      FUZZ_CHECK(i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0, text);
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string_view tmpl = in.PickValueInArray(kTemplates);
  std::vector<api::ApiResult<std::string>> values;
  for (std::size_t i = 0; i < 4; ++i) {
    if (in.ConsumeBool()) {
      values.push_back(api::path_value(in.ConsumeIntegral<std::int64_t>()));
    } else {
      values.push_back(api::path_value(in.ConsumeRandomLengthString(64)));
    }
  }
  const std::string query_text = in.ConsumeRandomLengthString(64);
  const std::string query = in.ConsumeBool() ? std::string() : "q=" + api::form_encode(query_text);

  const std::string encoded = api::form_encode(query_text);
  FUZZ_CHECK(std::all_of(encoded.begin(), encoded.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("*-._+%").find(c) != std::string_view::npos; }),
             encoded);
  FUZZ_CHECK(form_decode(encoded) == query_text, encoded);

  auto path = api::fill_path(tmpl, values);
  if (!path) return 0;
  constexpr std::string_view kBase = "https://api.localhost:1";
  const std::string url = api::make_url(kBase, *path, query);
  FUZZ_CHECK(url.starts_with(kBase), url);
  FUZZ_CHECK(std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; }), url);

  std::string_view rest = std::string_view(url).substr(kBase.size());
  rest = rest.substr(0, rest.find('?'));
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    FUZZ_CHECK(!is_dot_segment(std::string(rest.substr(start, end - start))), url);
    start = end + 1;
  }
  return 0;
}
