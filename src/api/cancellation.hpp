#pragma once
// The handle that whoever runs a call shares with the platform client for
// that call. cancel() stops the call early from any thread: its platform
// request ends at once rather than when the platform answers, and a pending
// retry delay ends too.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "api/watch.hpp"

namespace qel::api {

class Cancellation {
 public:
  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Thread-safe; later calls do nothing.
  void cancel();
  bool cancelled() const;

  // Waits for `delay`; returns false, early, when the call is cancelled.
  bool sleep_for(std::chrono::milliseconds delay) const;

  // While a transfer runs, `wake` interrupts its wait for the network. The
  // transfer installs it around each request; cancel() calls it.
  void set_waker(std::function<void()> wake) const;

  // Whoever runs the call may hand over a descriptor of its own to keep an
  // eye on while the call waits; what it is and what readiness means is the
  // caller's business. The transfer polls it beside its sockets and calls
  // watched_ready() once it is readable; a wait that cannot poll a
  // descriptor (a retry delay) calls watched_ready() before it starts. Only
  // the thread running the call uses these.
  void watch(Watch watch) const { watch_ = std::move(watch); }
  // The descriptor to watch, or -1.
  int watched_fd() const { return watch_.fd; }
  void watched_ready() const { watch_.fire(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
  mutable std::function<void()> waker_;
  mutable Watch watch_;
};

}  // namespace qel::api
