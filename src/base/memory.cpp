#include "base/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>

namespace qel::base {
namespace {

constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;

// A large answer has been produced, or memory was freed outside any call,
// since memory was last given back.
std::atomic<bool> release_owed{false};

}  // namespace

void call_ended(std::size_t answer_bytes, bool nothing_running) {
  if (answer_bytes >= kLargeAnswer) release_owed.store(true);
  if (nothing_running && release_owed.exchange(false)) release_free_memory();
}

void memory_freed() { release_owed.store(true); }

void release_if_owed() {
  if (release_owed.exchange(false)) release_free_memory();
}

void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeAnswer));
  // The trim threshold stays at its default (128 KiB): the arenas of worker
  // threads give free memory at their top back as it is freed. malloc_trim
  // cannot do that for them later (it trims only the main arena's top), so a
  // larger threshold left about 2 MB in every thread arena after a burst,
  // for no CPU gain that the benchmark could measure.
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace qel::base
