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

#include "core/input_watch.hpp"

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

  // A call run on the thread that reads the client's messages must not hold
  // the next message up. So while it waits for the network it also watches
  // that input, and the first sign of a message (or of the input closing)
  // hands the reading to another thread through input_ready(); a wait that
  // cannot watch a descriptor calls input_ready() before it starts. Only the
  // thread running the call uses these.
  void watch_input(core::InputWatch watch) const { input_ = std::move(watch); }
  // The descriptor to watch, or -1.
  int watched_input() const { return input_.fd; }
  void input_ready() const { input_.fire(); }

  // The platform refused the call's token (HTTP 401): an HTTP transport
  // answers its own caller with a 401 then. Thread-safe.
  void note_unauthorized() const { unauthorized_.store(true); }
  bool unauthorized() const { return unauthorized_.load(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
  mutable std::function<void()> waker_;
  mutable core::InputWatch input_;
  mutable std::atomic<bool> unauthorized_{false};
};

}  // namespace qel::api
