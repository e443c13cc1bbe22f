// The Linux side of base/os: what each call does to the real kernel objects,
// and the readiness wait (epoll, or poll() as macOS runs it when built with
// QEL_POLL_READINESS) over real pipes and sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "base/os/os.hpp"
#include "base/os/readiness.hpp"

namespace {

namespace os = qel::base::os;
using Event = os::Readiness::Event;

TEST(OsSeam, RandomBytesFillBuffersOfAnySize) {
  // Past 256 bytes, getentropy (macOS) needs several calls; getrandom may
  // return short reads.
  std::vector<unsigned char> a(4096), b(4096);
  ASSERT_TRUE(os::random_bytes(a));
  ASSERT_TRUE(os::random_bytes(b));
  EXPECT_NE(a, b);
  // No 64-byte stretch left as it was.
  for (std::size_t at = 0; at + 64 <= a.size(); at += 64) {
    EXPECT_FALSE(std::all_of(a.begin() + at, a.begin() + at + 64, [](unsigned char c) { return c == 0; })) << at;
  }
  EXPECT_TRUE(os::random_bytes({}));
}

TEST(OsSeam, LowerThreadPriorityChangesOnlyTheCallingThread) {
  int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  int lowered = 0;
  std::thread([&] {
    int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    os::lower_thread_priority();
    lowered = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) - own;
  }).join();
  EXPECT_EQ(lowered, before >= 5 ? 0 : 5 - before);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
}

TEST(OsSeam, WidenPipeGrowsAPipeAndLeavesOtherFilesAlone) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  os::widen_pipe(ends[1], 1 << 20);
  EXPECT_EQ(fcntl(ends[1], F_GETPIPE_SZ), 1 << 20);
  // Never shrinks one that is larger already.
  os::widen_pipe(ends[1], 1 << 16);
  EXPECT_EQ(fcntl(ends[1], F_GETPIPE_SZ), 1 << 20);
  close(ends[0]);
  close(ends[1]);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  os::widen_pipe(sockets[0], 1 << 20);  // not a pipe: refused, nothing breaks
  EXPECT_EQ(write(sockets[0], "x", 1), 1);
  close(sockets[0]);
  close(sockets[1]);
}

TEST(OsSeam, LibrariesOpenByTheirLinuxNames) {
  std::string error = "left over";
  void* curl = os::open_curl_library(error);
  ASSERT_NE(curl, nullptr) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_NE(os::digest_calls(), nullptr);
  EXPECT_TRUE(os::shares_openssl_trust_store());
  // Giving memory back is harmless whenever it is called.
  os::tune_allocator(1 << 20);
  std::vector<std::vector<char>> blocks(64, std::vector<char>(100000));
  blocks.clear();
  os::release_free_memory();
}

// Two connected sockets that close themselves.
struct Pair {
  int a = -1, b = -1;
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, &a), 0); }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

std::vector<Event> wait_now(os::Readiness& ready, int timeout_ms = 0) {
  std::vector<Event> events{{.fd = -2}};  // replaced, never appended to
  ready.wait(timeout_ms, events);
  std::sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.fd < y.fd; });
  return events;
}

TEST(OsReadiness, ReportsWhatEachWatchedDescriptorIsReadyFor) {
  auto ready = os::Readiness::open();
  ASSERT_TRUE(ready);
  Pair quiet, readable, writable, hung_up;
  ready->watch(quiet.a, true, false);
  ready->watch(readable.a, true, false);
  ready->watch(writable.a, false, true);
  ready->watch(hung_up.a, true, false);
  ASSERT_EQ(write(readable.b, "x", 1), 1);
  close(hung_up.b);
  hung_up.b = -1;

  struct Expected {
    int fd;
    bool in, out;
  };
  std::vector<Expected> expected{{readable.a, true, false}, {writable.a, false, true}, {hung_up.a, true, false}};
  std::sort(expected.begin(), expected.end(), [](const Expected& x, const Expected& y) { return x.fd < y.fd; });
  auto events = wait_now(*ready);
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].fd, expected[i].fd);
    EXPECT_EQ(events[i].in, expected[i].in) << expected[i].fd;
    EXPECT_EQ(events[i].out, expected[i].out) << expected[i].fd;
  }

  // Watching again changes what is watched; forgetting stops it.
  ready->watch(readable.a, false, false);
  ready->watch(quiet.a, false, true);
  ready->forget(writable.a);
  ready->forget(hung_up.a);
  ready->forget(12345);  // never watched
  events = wait_now(*ready);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fd, quiet.a);
  EXPECT_TRUE(events[0].out);
  EXPECT_FALSE(events[0].in);
}

TEST(OsReadiness, OnlyTheReadyFewOfManyAreReported) {
  auto ready = os::Readiness::open();
  ASSERT_TRUE(ready);
  std::vector<Pair> pairs(200);
  for (auto& p : pairs) ready->watch(p.a, true, false);
  std::vector<int> chosen;
  for (std::size_t i = 7; i < pairs.size(); i += 31) {
    ASSERT_EQ(write(pairs[i].b, "x", 1), 1);
    chosen.push_back(pairs[i].a);
  }
  std::sort(chosen.begin(), chosen.end());
  std::vector<int> got;
  for (const auto& e : wait_now(*ready)) got.push_back(e.fd);
  EXPECT_EQ(got, chosen);
}

TEST(OsReadiness, AWakeUpEndsTheWaitWithoutAnEventAndIsNotLost) {
  auto ready = os::Readiness::open();
  ASSERT_TRUE(ready);
  // Rung before the wait: the wait returns at once.
  ready->wake();
  ready->wake();
  EXPECT_TRUE(wait_now(*ready, -1).empty());
  // Consumed: nothing is left for the next wait.
  EXPECT_TRUE(wait_now(*ready, 0).empty());
  // Rung from another thread while the loop sleeps without a limit.
  std::thread ringer([&] { ready->wake(); });
  EXPECT_TRUE(wait_now(*ready, -1).empty());
  ringer.join();
  // Many rings between two waits (more than a pipe holds) cost one return.
  for (int i = 0; i < 100000; ++i) ready->wake();
  EXPECT_TRUE(wait_now(*ready, -1).empty());
  EXPECT_TRUE(wait_now(*ready, 0).empty());
}

TEST(OsReadiness, ADescriptorClosedWhileWatchedIsDroppedAndItsNumberWatchedAnew) {
  // libcurl sometimes closes a socket without saying so and gets the same
  // number back for the next connection.
  auto ready = os::Readiness::open();
  ASSERT_TRUE(ready);
  auto* closed = new Pair;
  int number = closed->a;
  ready->watch(number, true, true);
  delete closed;
  EXPECT_TRUE(wait_now(*ready).empty());  // no event, and no spinning on it

  Pair again;
  int spare = again.a == number ? -1 : dup2(again.a, number);  // make sure the number is reused
  int fd = again.a == number ? again.a : spare;
  ASSERT_EQ(fd, number);
  ASSERT_EQ(write(again.b, "x", 1), 1);
  ready->watch(fd, true, false);
  auto events = wait_now(*ready);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fd, number);
  EXPECT_TRUE(events[0].in);
  if (spare >= 0) close(spare);
}

}  // namespace
