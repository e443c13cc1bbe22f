/*
 * Lets one thread stop a call that another runs, with one mutex guarding the flag and the waker.
 */
#include "api/cancellation.hpp"

namespace qel::api {

void Cancellation::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  if (waker_) waker_();
  changed_.notify_all();
}

bool Cancellation::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Cancellation::sleep_for(std::chrono::milliseconds delay) const {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate, so this yields true only when the full delay passed
  // uncancelled.
  return !changed_.wait_for(lock, delay, [this] { return cancelled_; });
}

void Cancellation::set_waker(std::function<void()> wake) const {
  std::lock_guard lock(mutex_);
  waker_ = std::move(wake);
}

}  // namespace qel::api
