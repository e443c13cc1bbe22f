#include "api/transfer_loop.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "api/curl_library.hpp"
#include "base/memory.hpp"
#include "base/os/readiness.hpp"

namespace qel::api {

using Clock = std::chrono::steady_clock;

namespace {

// A transfer handed to a loop thread, owned by the caller waiting for it
// and by the loop thread until it has reported the outcome, so the loop
// thread may wake the caller after the caller could have seen the outcome.
// The caller sleeps on `state` itself (atomic wait, a futex on Linux) rather
// than on a condition variable: waking from one leaves its mutex marked as
// contended, and unlocking it then costs every call one more system call
// for nothing.
struct Job {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  std::atomic<std::uint32_t> state{0};  // 1 once `outcome` is set
  TransferLoop::Outcome outcome;
};

struct Command {
  enum class Kind { Add, Cancel } kind;
  std::shared_ptr<Job> job;  // Add
  std::uint64_t id = 0;      // Cancel
};

// Reports the outcome and wakes the caller.
void report(Job& job, TransferLoop::Outcome outcome) {
  job.outcome = outcome;
  job.state.store(1, std::memory_order_release);
  job.state.notify_one();
}

// Sleeps until the outcome is reported.
TransferLoop::Outcome await(Job& job) {
  job.state.wait(0, std::memory_order_acquire);
  return job.outcome;
}

}  // namespace

class TransferLoop::Worker {
 public:
  explicit Worker(ConnectionPolicy policy) : policy_(policy) {}

  ~Worker() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake();
      thread_.join();
    }
    if (current_) close(*current_);
    for (auto& old : retiring_) close(*old);
  }

  bool start() {
    ready_ = base::os::Readiness::open();
    if (!ready_) return false;
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Any thread. Only the command that finds the queue empty wakes the
  // loop thread: the ones behind it are taken in the same pass.
  void post(Command command) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = commands_.empty();
      commands_.push_back(std::move(command));
    }
    if (first) wake();
  }

 private:
  // One connection cache and the transfers using it.
  struct Multi {
    Worker* worker = nullptr;
    CURLM* handle = nullptr;
    std::uint64_t generation = 0;
    std::size_t transfers = 0;
    std::optional<Clock::time_point> deadline;  // when libcurl wants its timeout handled
    Clock::time_point last_active = Clock::now();
  };

  struct Running {
    std::shared_ptr<Job> job;
    Multi* multi = nullptr;
  };

  void wake() { ready_->wake(); }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* multi = static_cast<Multi*>(user);
    multi->worker->watch(multi, socket, what);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* multi = static_cast<Multi*>(user);
    if (timeout_ms < 0) {
      multi->deadline.reset();
    } else {
      multi->deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
  }

  // Sockets are looked up by descriptor rather than through a pointer
  // carried by the event: handling one event may make libcurl close a
  // socket whose event is still waiting in the same batch.
  void watch(Multi* multi, curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
      if (sockets_.erase(socket) > 0) ready_->forget(socket);
      return;
    }
    sockets_[socket] = multi;
    ready_->watch(socket, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0);
  }

  std::unique_ptr<Multi> open(std::uint64_t generation) {
    auto multi = std::make_unique<Multi>();
    multi->worker = this;
    multi->generation = generation;
    multi->handle = curl_->multi_init();
    if (!multi->handle) return nullptr;
    curl_->multi_setopt(multi->handle, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_->multi_setopt(multi->handle, CURLMOPT_SOCKETDATA, multi.get());
    curl_->multi_setopt(multi->handle, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_->multi_setopt(multi->handle, CURLMOPT_TIMERDATA, multi.get());
    // The cap on kept connections; past it, the longest idle is closed.
    if (policy_.max_idle > 0) curl_->multi_setopt(multi->handle, CURLMOPT_MAXCONNECTS, static_cast<long>(policy_.max_idle));
    return multi;
  }

  // Closes the cache's connections. Its sockets stop being watched first: libcurl
  // does not report each one as it closes them all.
  void close(Multi& multi) {
    for (auto it = sockets_.begin(); it != sockets_.end();) {
      if (it->second == &multi) {
        ready_->forget(it->first);
        it = sockets_.erase(it);
      } else {
        ++it;
      }
    }
    curl_->multi_cleanup(multi.handle);
    multi.handle = nullptr;
  }

  void finish(std::uint64_t id, TransferLoop::Outcome outcome) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    Running r = std::move(it->second);
    running_.erase(it);
    curl_->multi_remove_handle(r.multi->handle, r.job->easy);
    --r.multi->transfers;
    r.multi->last_active = Clock::now();
    report(*r.job, outcome);
  }

  void add(std::shared_ptr<Job> job) {
    curl_ = job->curl;
    if (!current_ || current_->generation < job->generation) {
      // A newer trust store: connections verified under the old one are
      // not reused; they close once their transfers end.
      if (current_) retire(std::move(current_));
      current_ = open(job->generation);
    }
    Multi* multi = current_.get();
    if (!multi || curl_->multi_add_handle(multi->handle, job->easy) != CURLM_OK) {
      report(*job, {.multi_failed = true});
      return;
    }
    ++multi->transfers;
    std::uint64_t id = job->id;
    running_[id] = {std::move(job), multi};
  }

  void retire(std::unique_ptr<Multi> multi) {
    if (multi->transfers == 0) {
      close(*multi);
      base::memory_freed();
    } else {
      retiring_.push_back(std::move(multi));
    }
  }

  void collect(Multi& multi) {
    int left = 0;
    while (CURLMsg* message = curl_->multi_info_read(multi.handle, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* job = nullptr;
      curl_->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
      TransferLoop::Outcome outcome;
      outcome.code = message->data.result;
      if (job) finish(reinterpret_cast<Job*>(job)->id, outcome);
    }
  }

  void act(Multi& multi, curl_socket_t socket, int events) {
    int running = 0;
    curl_->multi_socket_action(multi.handle, socket, events, &running);
  }

  // Milliseconds until something is due: a libcurl timeout, or the idle
  // lifetime of the connections in a cache nobody uses; -1 for none.
  int wait_ms() const {
    std::optional<Clock::time_point> due;
    auto consider = [&due](Clock::time_point t) {
      if (!due || t < *due) due = t;
    };
    if (current_) {
      if (current_->deadline) consider(*current_->deadline);
      if (current_->transfers == 0) consider(current_->last_active + policy_.idle_lifetime);
    }
    for (const auto& old : retiring_) {
      if (old->deadline) consider(*old->deadline);
    }
    if (!due) return -1;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
  }

  void loop() {
    std::vector<Command> commands;
    std::vector<base::os::Readiness::Event> events;
    for (;;) {
      ready_->wait(wait_ms(), events);
      for (const auto& event : events) {
        auto it = sockets_.find(event.fd);
        if (it == sockets_.end()) continue;
        int flags = (event.in ? CURL_CSELECT_IN : 0) | (event.out ? CURL_CSELECT_OUT : 0) |
                    (event.error ? CURL_CSELECT_ERR : 0);
        act(*it->second, event.fd, flags);
      }
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        commands.swap(commands_);
      }
      for (Command& c : commands) {
        if (c.kind == Command::Kind::Add) {
          add(std::move(c.job));
        } else {
          finish(c.id, {.cancelled = true});
        }
      }
      commands.clear();
      run_due();
    }
  }

  // Timeouts that are due, finished transfers, and caches to close.
  void run_due() {
    auto now = Clock::now();
    auto service = [&](Multi& multi) {
      if (multi.deadline && *multi.deadline <= now) {
        multi.deadline.reset();
        act(multi, CURL_SOCKET_TIMEOUT, 0);
      }
      collect(multi);
    };
    if (current_) service(*current_);
    for (auto& old : retiring_) service(*old);
    std::erase_if(retiring_, [this](std::unique_ptr<Multi>& old) {
      if (old->transfers > 0) return false;
      close(*old);
      base::memory_freed();
      return true;
    });
    // Nothing used the cache for its idle lifetime: all its connections are
    // past it.
    if (current_ && current_->transfers == 0 && current_->last_active + policy_.idle_lifetime <= now) {
      close(*current_);
      current_.reset();
      base::memory_freed();
    }
  }

  const ConnectionPolicy policy_;
  std::unique_ptr<base::os::Readiness> ready_;
  std::thread thread_;

  std::mutex mutex_;
  std::vector<Command> commands_;
  bool stopping_ = false;

  // The loop thread's own. libcurl comes with the first transfer: the
  // threads start with the server, before the library is loaded.
  const CurlLibrary* curl_ = nullptr;
  std::unique_ptr<Multi> current_;
  std::vector<std::unique_ptr<Multi>> retiring_;
  std::unordered_map<curl_socket_t, Multi*> sockets_;
  std::unordered_map<std::uint64_t, Running> running_;
};

std::unique_ptr<TransferLoop> TransferLoop::start(std::size_t threads, ConnectionPolicy policy) {
  std::unique_ptr<TransferLoop> loop(new TransferLoop());
  threads = std::max<std::size_t>(threads, 1);
  // The cap on kept connections is the process's: each thread's cache
  // takes its share.
  if (policy.max_idle > 0) policy.max_idle = (policy.max_idle + threads - 1) / threads;
  for (std::size_t i = 0; i < threads; ++i) {
    auto worker = std::make_unique<Worker>(policy);
    if (!worker->start()) break;
    loop->workers_.push_back(std::move(worker));
  }
  if (loop->workers_.empty()) return nullptr;
  return loop;
}

TransferLoop::~TransferLoop() = default;

TransferLoop::Outcome TransferLoop::run(const CurlLibrary& curl, CURL* easy, std::uint64_t generation,
                                        const Cancellation* cancel) const {
  static std::atomic<std::uint64_t> ids{0};
  auto job = std::make_shared<Job>();
  job->curl = &curl;
  job->easy = easy;
  job->id = ids.fetch_add(1, std::memory_order_relaxed) + 1;
  job->generation = generation;
  curl.easy_setopt(easy, CURLOPT_PRIVATE, job.get());
  Worker& worker = *workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()];
  worker.post({.kind = Command::Kind::Add, .job = job});
  if (cancel) {
    // A cancellation aimed at a transfer that already ended finds no job
    // with its id and does nothing.
    auto stop = [&worker, id = job->id] { worker.post({.kind = Command::Kind::Cancel, .id = id}); };
    cancel->set_waker(stop);
    if (cancel->cancelled()) stop();
  }
  TransferLoop::Outcome outcome = await(*job);
  if (cancel) cancel->set_waker({});
  return outcome;
}

}  // namespace qel::api
