#pragma once
// FUZZ_CHECK(condition, what): a property every input must keep. A broken one
// prints what went wrong and aborts, so libFuzzer saves the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qel::fuzz {

[[noreturn]] inline void property_broken(const char* condition, std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n  %.*s\n", file, line, condition, static_cast<int>(what.size()),
               what.data());
  std::abort();
}

}  // namespace qel::fuzz

#define FUZZ_CHECK(condition, what) \
  ((condition) ? (void)0 : ::qel::fuzz::property_broken(#condition, (what), __FILE__, __LINE__))
