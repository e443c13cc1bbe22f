#include "core/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>

namespace qel::core {
namespace {

constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;

// A large answer has been produced since memory was last given back.
std::atomic<bool> large_since_release{false};

}  // namespace

void call_ended(std::size_t answer_bytes, bool nothing_running) {
  if (answer_bytes >= kLargeAnswer) large_since_release.store(true);
  if (nothing_running && large_since_release.exchange(false)) release_free_memory();
}

void tune_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeAnswer));
  // Fixing the threshold also fixes the trim threshold at 128 KiB, which
  // would hand the memory of every call back and fault it in again for the
  // next; large answers are trimmed after them instead (call_ended).
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace qel::core
