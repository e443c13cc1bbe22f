#include "mcp/stdio/stdio_server.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/worker_pool.hpp"
#include "mcp/stdio/line_io.hpp"

namespace qel::mcp {
namespace {

constexpr std::size_t kMaxLineBytes = 64u << 20;  // a longer line is dropped as unparsable
constexpr std::size_t kMaxCallsInFlight = 256;

// The calls still running, by request id, so that the client can cancel
// them; the reader also holds back a flood of calls and the service lets the
// last answers out before it ends.
class RunningCalls {
 public:
  std::shared_ptr<api::Cancellation> begin(const std::string& id) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_.size() < kMaxCallsInFlight; });
    auto cancel = std::make_shared<api::Cancellation>();
    running_.emplace(id, cancel);
    return cancel;
  }
  // Returns whether no call runs any more.
  bool end(const std::string& id, const api::Cancellation* cancel) {
    std::lock_guard lock(mutex_);
    auto [first, last] = running_.equal_range(id);
    for (auto it = first; it != last; ++it) {
      if (it->second.get() == cancel) {
        running_.erase(it);
        break;
      }
    }
    changed_.notify_all();
    return running_.empty();
  }
  // Every call with that id: ids are the client's, and a careless client may
  // reuse one.
  void cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto [first, last] = running_.equal_range(id);
    for (auto it = first; it != last; ++it) it->second->cancel();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::string, std::shared_ptr<api::Cancellation>> running_;
};

class StdioServer {
 public:
  StdioServer(const Protocol& protocol, const api::ApiClient& api, int in_fd, int out_fd)
      : protocol_(protocol), api_(api), reader_(in_fd, kMaxLineBytes), writer_(out_fd) {}

  std::optional<std::string> run() {
    while (auto line = reader_.next()) {
      auto message = line->oversized ? std::nullopt : parse_message(line->text);
      Step step = protocol_.handle({.message = message ? &*message : nullptr, .raw = line->text}, connection_);
      switch (step.kind) {
        case Step::Kind::Ignore: break;
        case Step::Kind::Fail: return step.failure;
        case Step::Kind::Cancel: calls_.cancel(step.request_id); break;
        case Step::Kind::Run: start(std::move(step)); break;
        case Step::Kind::Answer:
          if (auto error = writer_.write_line(step.answer.line)) {
            if (!step.handshake_step.empty()) {
              return fmt::format("Send message error {}, when {}", *error, step.handshake_step);
            }
            return finish();  // the client is gone: let the running calls end, then stop
          }
          break;
      }
      if (!serving_ && (connection_.initialized || connection_.modern_seen)) {
        serving_ = true;
        log::enter_service_span();
      }
      if (step.opened_legacy_session) log::info("qelkit_mcp::server", "client initialized");
    }
    if (!connection_.initialized && !connection_.modern_seen) return "connection closed: initialize request";
    return finish();
  }

 private:
  std::optional<std::string> finish() {
    calls_.wait_idle();
    return std::nullopt;
  }

  void start(Step step) {
    auto cancel = calls_.begin(step.request_id);
    workers_.submit([this, step = std::move(step), cancel] {
      Answer answer = step.run(api_.with_cancellation(cancel.get()));
      bool last = calls_.end(step.request_id, cancel.get());
      // A cancelled call gets no answer at all. Write errors are the
      // reader's to notice: the client closed its end.
      if (!cancel->cancelled()) writer_.write_line(answer.line);
      std::size_t size = answer.line.size();
      answer = {};
      core::call_ended(size, last);
    });
  }

  const Protocol& protocol_;
  const api::ApiClient& api_;
  LineReader reader_;
  LineWriter writer_;
  LegacyConnection connection_;
  bool serving_ = false;
  RunningCalls calls_;
  core::WorkerPool workers_{kMaxCallsInFlight};
};

}  // namespace

std::optional<std::string> serve_stdio(const Protocol& protocol, const api::ApiClient& api, int in_fd, int out_fd) {
  StdioServer server(protocol, api, in_fd, out_fd);
  return server.run();
}

}  // namespace qel::mcp
