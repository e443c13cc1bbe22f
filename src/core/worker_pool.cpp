#include "core/worker_pool.hpp"

#include <algorithm>
#include <system_error>

#include "core/memory.hpp"

namespace qel::core {

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_exit_(idle_exit) {}

WorkerPool::~WorkerPool() {
  std::list<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    thread_ended_.wait(lock, [this] { return working_ == 0; });
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return working_;
}

void WorkerPool::reap_exited() {
  for (auto id : exited_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    it->join();  // it has left work() and only has its thread-local state to tear down
    threads_.erase(it);
  }
  exited_.clear();
}

void WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  reap_exited();
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    work_ready_.notify_one();
    return;
  }
  if (working_ >= max_threads_) return;  // a busy thread takes it when it is done
  ++working_;
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    --working_;
    if (working_ > 0) return;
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
  --working_;
  if (!stopping_) exited_.push_back(std::this_thread::get_id());
  memory_freed();  // the thread's allocator cache and stack go as it ends
  thread_ended_.notify_all();
}

}  // namespace qel::core
