#pragma once
// Threads for work that blocks (tool calls waiting on the platform). A task
// goes to an idle thread, or to a new one while fewer than `max_threads`
// exist; beyond that it waits its turn. Threads that stay idle for a while
// end, so a burst does not leave hundreds of threads (and their allocator
// arenas) behind.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qel::base {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_exit = std::chrono::seconds(5));
  // Waits until every submitted task has run and every thread has ended.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The task must not throw. When no thread can be started at all, it runs
  // on the caller's thread instead.
  void submit(std::function<void()> task);
  // The same, except that when no thread can be started at all it returns
  // false and leaves the task undone.
  bool try_submit(std::function<void()> task);

  std::size_t threads() const;

 private:
  void work();
  // Queues the task; gives it back when not a single thread can run it.
  std::optional<std::function<void()>> enqueue(std::function<void()> task);
  // Takes the threads that ended on their own out of threads_, for the
  // caller to join (the caller holds the lock).
  std::list<std::thread> take_exited();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable thread_ended_;
  std::deque<std::function<void()>> queue_;
  // Every thread is joined, so that none is still ending (running the
  // destructors of its thread-local state) when the pool is gone.
  std::list<std::thread> threads_;
  std::vector<std::thread::id> exited_;
  std::size_t working_ = 0;  // threads in work(), busy or idle
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qel::base
