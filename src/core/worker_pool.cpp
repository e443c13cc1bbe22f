#include "core/worker_pool.hpp"

#include <system_error>
#include <thread>

namespace qel::core {

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_exit_(idle_exit) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  thread_ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    work_ready_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;  // a busy thread takes it when it is done
  ++threads_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    --threads_;
    if (threads_ > 0) return;
    // Not a single thread to be had: run it here rather than never.
    auto fallback = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    fallback();
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool ready = work_ready_.wait_for(lock, idle_exit_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty() && (stopping_ || !ready)) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // release what the task captured before waiting again
    lock.lock();
  }
  --threads_;
  thread_ended_.notify_all();
}

}  // namespace qel::core
