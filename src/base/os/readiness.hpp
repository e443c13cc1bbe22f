#pragma once
// The readiness wait of a loop thread that drives sockets it does not own
// (libcurl's): a set of descriptors, each watched for reading and/or
// writing, plus a wake-up any other thread may ring. One interface, two
// bodies: poll() and a pipe, which every POSIX system has and which macOS
// runs; and on Linux epoll and an eventfd, whose cost follows the ready
// descriptors rather than the watched ones (QEL_POLL_READINESS=ON builds
// the poll() body on Linux too, so the suite runs the code macOS runs).
#include <memory>
#include <vector>

namespace qel::base::os {

class Readiness {
 public:
  struct Event {
    int fd = -1;
    bool in = false;   // readable, or the peer hung up
    bool out = false;  // writable
    bool error = false;
  };

  // Null when the system refused the descriptors it needs.
  static std::unique_ptr<Readiness> open();
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // Starts or changes watching `fd`. A descriptor that was closed and
  // opened again under the same number without forget() is watched anew.
  void watch(int fd, bool in, bool out);
  // Stops watching `fd` (a no-op for one not watched).
  void forget(int fd);
  // Any thread: makes the current or the next wait() return.
  void wake();
  // Waits at most `timeout_ms` (-1: no limit) and replaces `ready` with the
  // descriptors that are ready. A wake() ends the wait with no event of its
  // own; a descriptor closed while watched is dropped without one.
  void wait(int timeout_ms, std::vector<Event>& ready);

  struct Impl;

 private:
  explicit Readiness(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel::base::os
