// The worker pool after a burst: every task runs, the threads end once idle,
// and the stacks of ended threads are given back rather than kept until the
// next task arrives.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/worker_pool.hpp"

namespace {

using namespace std::chrono_literals;

// Readable and writable private mappings of exactly a default thread stack's
// size: the stacks of threads that have not been joined (and the few that
// the C library keeps cached for new threads).
int stack_sized_mappings() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  std::size_t stack_size = 0;
  pthread_attr_getstacksize(&attr, &stack_size);
  pthread_attr_destroy(&attr);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    auto dash = range.find('-');
    auto low = std::stoull(range.substr(0, dash), nullptr, 16), high = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (perms == "rw-p" && path.empty() && high - low == stack_size) ++count;
  }
  return count;
}

TEST(WorkerPool, EndedThreadsAreJoinedWithoutWaitingForTheNextTask) {
  constexpr int kBurst = 48;
  int before = stack_sized_mappings();
  qel::base::WorkerPool pool(kBurst, 50ms);
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  std::atomic<int> done{0};
  for (int i = 0; i < kBurst; ++i) {
    pool.submit([&] {
      // Every task waits for all the others, so the burst needs kBurst threads.
      std::unique_lock lock(mutex);
      ++started;
      all_started.notify_all();
      all_started.wait(lock, [&] { return started == kBurst; });
      done.fetch_add(1);
    });
  }
  for (int i = 0; i < 500 && pool.threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done.load(), kBurst);
  ASSERT_EQ(pool.threads(), 0u);
  std::this_thread::sleep_for(100ms);  // the last threads finish their own joins
  // Left: at most the last thread (joined by the next submit) and the
  // stacks the C library caches; not one stack per thread of the burst.
  EXPECT_LE(stack_sized_mappings(), before + 8);

  // The pool still works after its threads have ended.
  pool.submit([&] { done.fetch_add(1); });
  for (int i = 0; i < 500 && done.load() == kBurst; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), kBurst + 1);
}

}  // namespace
