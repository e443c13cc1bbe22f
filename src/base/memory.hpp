#pragma once
// Giving memory back after large answers. The allocator keeps what a thread
// freed for that thread's next allocations; after a burst of multi-megabyte
// answers that is hundreds of megabytes nobody uses. Once such a call has
// ended and nothing runs any more, the free memory goes back to the system.
#include <cstddef>

namespace qel::base {

// Sets the allocator up at start-up: blocks of 1 MiB and more (the bodies
// of large answers and their copies) are mapped for themselves and given back
// as soon as they are freed. Left to itself, glibc raises that threshold after
// the first large block is freed and then keeps such blocks in its heaps,
// where they pile up across threads.
void tune_allocator();

// Call when a call ends: `answer_bytes` is the size of what it produced,
// `nothing_running` whether it was the last call running.
void call_ended(std::size_t answer_bytes, bool nothing_running);

// Returns free memory to the system now (a no-op where the C library has no
// way to do it).
void release_free_memory();

// Notes that memory was freed in a way no call sees end: an idle thread
// ended, idle connections were closed. The next release_if_owed() gives it
// back.
void memory_freed();

// Gives free memory back if a large answer or memory_freed() came since the
// last release. Called every few seconds by a housekeeping thread, so that
// what is freed after the last call ended does not stay with the process.
void release_if_owed();

}  // namespace qel::base
