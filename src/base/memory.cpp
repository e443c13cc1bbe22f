#include "base/memory.hpp"

#include <atomic>

#include "base/os/os.hpp"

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

void tune_allocator() { os::tune_allocator(kLargeAnswer); }

void release_free_memory() { os::release_free_memory(); }

}  // namespace qel::base
