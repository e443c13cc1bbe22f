#pragma once
// Stops one call early. The transport that owns a call (a stdio request that
// the client cancelled, an HTTP request whose connection closed) flips it from
// its own thread; the call's platform request then ends at once rather than
// when the platform answers, and a pending retry delay ends too.
#include <atomic>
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
  // HTTP client installs it around each transfer; cancel() calls it.
  void set_waker(std::function<void()> wake) const;

  // Whoever runs the call may ask that a descriptor of its own be watched
  // while the call waits (the stdio transport, for one, runs a call on the
  // thread that reads the client and must hand the reading over as soon as
  // the next message arrives). The transfer polls it beside its sockets and
  // calls watched_ready() once it is readable; a wait that cannot poll a
  // descriptor (a retry delay) calls watched_ready() before it starts. Only
  // the thread running the call uses these.
  void watch(Watch watch) const { watch_ = std::move(watch); }
  // The descriptor to watch, or -1.
  int watched_fd() const { return watch_.fd; }
  void watched_ready() const { watch_.fire(); }

  // The platform refused the call's token (HTTP 401): an HTTP transport
  // answers its own caller with a 401 then. Thread-safe.
  void note_unauthorized() const { unauthorized_.store(true); }
  bool unauthorized() const { return unauthorized_.load(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
  mutable std::function<void()> waker_;
  mutable Watch watch_;
  mutable std::atomic<bool> unauthorized_{false};
};

}  // namespace qel::api
