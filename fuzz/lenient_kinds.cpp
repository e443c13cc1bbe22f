// JSON values through json::decode into the lenient kinds (LenientInt,
// LenientBool, NullTime, LenientStringList) and the named and code
// enumerations the answer records use; the first byte picks the kind (its
// index in kDecoders, which the seed files' names start with).
//
// Whatever decodes writes JSON that decodes again to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/repositories.hpp"
#include "check.hpp"
#include "json/enums.hpp"
#include "json/lenient.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"

namespace {

using namespace qel;

template <class T>
void decode_and_write(const json::Value& value) {
  auto decoded = json::decode<T>(value);
  if (!decoded) {
    (void)decoded.error().text();
    return;
  }
  // Optional kinds write nothing when absent (a record leaves the field out).
  if (!json::is_present(*decoded)) return;
  const std::string written = json::encode(*decoded);
  auto reparsed = json::parse(written);
  FUZZ_CHECK(reparsed, written);
  auto again = json::decode<T>(*reparsed);
  FUZZ_CHECK(again, written);
  FUZZ_CHECK(json::encode(*again) == written, written + "\n  became " + json::encode(*again));
}

using Decoder = void (*)(const json::Value&);

constexpr Decoder kDecoders[] = {
    decode_and_write<json::LenientInt>,
    decode_and_write<json::LenientBool>,
    decode_and_write<json::NullTime>,
    decode_and_write<json::Opt<json::NullTime>>,
    decode_and_write<json::LenientStringList>,
    decode_and_write<api::AccessRole>,
    decode_and_write<api::RepoFlag>,
    decode_and_write<api::RepoVisibility>,
    decode_and_write<api::RepoStatus>,
    decode_and_write<api::SlugResourceType>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!value) return 0;
  constexpr std::size_t kKinds = sizeof kDecoders / sizeof kDecoders[0];
  kDecoders[data[0] % kKinds](*value);
  return 0;
}
