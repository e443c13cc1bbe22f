#pragma once
// Stops one call early. The transport that owns a call (a stdio request that
// the client cancelled, an HTTP request whose connection closed) flips it from
// its own thread; the call's platform request then ends at once rather than
// when the platform answers, and a pending retry delay ends too.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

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

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
  mutable std::function<void()> waker_;
};

}  // namespace qel::api
