#include "base/worker_pool.hpp"

#include <algorithm>
#include <system_error>

#include "base/memory.hpp"

namespace qel::base {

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

std::list<std::thread> WorkerPool::take_exited() {
  std::list<std::thread> ended;
  for (auto id : exited_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) ended.splice(ended.end(), threads_, it);
  }
  exited_.clear();
  return ended;
}

void WorkerPool::submit(std::function<void()> task) {
  // Not a single thread to be had: run it here rather than never.
  if (auto refused = enqueue(std::move(task))) (*refused)();
}

bool WorkerPool::try_submit(std::function<void()> task) {
  return !enqueue(std::move(task));
}

std::optional<std::function<void()>> WorkerPool::enqueue(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  // An ended thread has left work() and only has its thread-local state to
  // tear down, so joining it here is quick.
  for (auto& t : take_exited()) t.join();
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    // Woken after the unlock, the idle thread finds the lock free instead of
    // waking only to wait for it: two system calls and a switch less per call.
    lock.unlock();
    work_ready_.notify_one();
    return std::nullopt;
  }
  if (working_ >= max_threads_) return std::nullopt;  // a busy thread takes it when it is done
  ++working_;
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    --working_;
    if (working_ > 0) return std::nullopt;
    auto refused = std::move(queue_.back());
    queue_.pop_back();
    return refused;
  }
  return std::nullopt;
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
  // Until it is joined, an ended thread keeps its stack mapped, with the
  // pages that hold its descriptor and thread-local storage: after a burst
  // of 2,000 calls that was 40 MB. So the thread that ends joins those that
  // ended before it, and at most one is left for the next submit() to join.
  std::list<std::thread> ended;
  if (!stopping_) {
    ended = take_exited();
    exited_.push_back(std::this_thread::get_id());
  }
  memory_freed();  // the thread's allocator cache and stack go as it ends
  thread_ended_.notify_all();
  lock.unlock();
  // They have left work() and only have their thread-local state to tear
  // down. The destructor joins this thread, so it waits for these joins too.
  for (auto& t : ended) t.join();
}

}  // namespace qel::base
