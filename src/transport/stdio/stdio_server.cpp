#include "transport/stdio/stdio_server.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/memory.hpp"
#include "base/worker_pool.hpp"
#include "transport/stdio/client_requests.hpp"
#include "transport/stdio/line_io.hpp"
#include "mcp/progress.hpp"

namespace qel::transport::stdio {

using namespace qel::mcp;
namespace {

constexpr std::size_t kMaxLineBytes = 64u << 20;  // a longer line is dropped as unparsable
constexpr std::size_t kMaxCallsInFlight = 256;

// The calls still running, by request id, so that the client can cancel
// them; the reader also holds back a flood of calls and the service lets the
// last answers out before it ends. A call waiting for the client's answer (a
// person's consent) does not count against the cap: were it to, calls
// waiting for a person would stop the reader, and with it the answers they
// wait for and the end of the input.
class RunningCalls {
 public:
  std::shared_ptr<api::Cancellation> begin(const std::string& id) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_.size() - waiting_ < kMaxCallsInFlight; });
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
  // A running call starts (+1) or stops (-1) waiting for the client.
  void waiting(int delta) {
    std::lock_guard lock(mutex_);
    waiting_ = static_cast<std::size_t>(static_cast<long>(waiting_) + delta);
    changed_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::string, std::shared_ptr<api::Cancellation>> running_;
  std::size_t waiting_ = 0;
};

// One thread at a time reads the client's messages: the leader. It answers
// what needs no platform request itself, and it runs a tool call itself too,
// watching the input while the call waits for the platform. Only when a
// message arrives during the call does it hand the reading to a pool thread,
// which becomes the leader. So a client that waits for each answer costs no
// thread switch per call, and calls that overlap still each get a thread.
class StdioServer {
 public:
  StdioServer(const Protocol& protocol, const api::Platform& platform, int in_fd, int out_fd)
      : protocol_(protocol), platform_(platform), reader_(in_fd, kMaxLineBytes), writer_(out_fd, in_fd) {}

  std::optional<std::string> run() {
    lead();
    std::unique_lock lock(outcome_mutex_);
    outcome_known_.wait(lock, [this] { return outcome_.has_value(); });
    return *outcome_;
  }

 private:
  // Reads and handles messages until the input ends or the session fails
  // (and records how it ended), or until it hands the reading on.
  void lead() {
    bool handed_on = false;
    std::function<void()> hand_on = [this, &handed_on] {
      // With no thread to be had, this one goes on reading after its call.
      handed_on = workers_.try_submit([this] { lead(); });
    };
    std::function<InputWatch()> watch = [&]() -> InputWatch {
      if (handed_on || reader_.ended()) return {};
      return {reader_.fd(), hand_on};
    };
    while (auto line = reader_.next()) {
      auto message = line->oversized ? std::nullopt : parse_message(line->text);
      // The answer to a question a running call put to the client.
      if (message && message->kind == Message::Kind::Response && client_requests_.deliver(*message)) continue;
      Step step = protocol_.handle(
          {.message = message ? &*message : nullptr, .raw = line->text, .client_requests = &client_requests_},
          connection_);
      if (!serving_ && (connection_.initialized || connection_.modern_seen)) {
        serving_ = true;
        log::enter_service_span();
      }
      if (step.opened_legacy_session) log::info("qelkit_mcp::server", "client initialized");
      switch (step.kind) {
        case Step::Kind::Ignore: break;
        case Step::Kind::Fail: return end(step.failure);
        case Step::Kind::Cancel: calls_.cancel(step.request_id); break;
        case Step::Kind::Run: {
          auto cancel = calls_.begin(step.request_id);
          if (reader_.holds_input()) {
            // The next message is read already, so the input shows nothing
            // to watch for: this call goes to a pool thread.
            workers_.submit([this, step = std::move(step), cancel] { run_call(step, *cancel, nullptr); });
            break;
          }
          cancel->watch(watch());
          run_call(step, *cancel, watch);
          if (handed_on) return;
          break;
        }
        case Step::Kind::Answer:
          if (auto error = writer_.write_line(step.answer.line, watch())) {
            if (!step.handshake_step.empty()) {
              return end(fmt::format("Send message error {}, when {}", *error, step.handshake_step));
            }
            return end(finish());  // the client is gone: let the running calls end, then stop
          }
          if (handed_on) return;
          break;
      }
    }
    client_requests_.close();  // a call waiting for the client's answer waits no more
    if (!connection_.initialized && !connection_.modern_seen) return end("connection closed: initialize request");
    end(finish());
  }

  // Runs a tool call and writes its answer. `watch`, on the leader, gives
  // what to watch of the input while the answer waits to go out.
  void run_call(const Step& step, const api::Cancellation& cancel, const std::function<InputWatch()>& watch) {
    api::CallContext context{.cancel = &cancel};
    // Progress lines go out from this thread while the call runs, so all of
    // them come before its answer.
    std::optional<ProgressReporter> progress;
    if (step.progress_token) {
      progress.emplace(*step.progress_token, [&](const std::string& line) {
        if (!cancel.cancelled()) writer_.write_line(line, watch ? watch() : InputWatch{});
      });
      context.progress = &progress->callback();
    }
    Answer answer = step.run(api::ApiClient(platform_, std::move(context)));
    cancel.watch({});
    bool last = calls_.end(step.request_id, &cancel);
    // A cancelled call gets no answer at all. Write errors are the reader's
    // to notice: the client closed its end.
    if (!cancel.cancelled()) writer_.write_line(answer.line, watch ? watch() : InputWatch{});
    std::size_t size = answer.line.size();
    answer = {};
    base::call_ended(size, last);
  }

  std::optional<std::string> finish() {
    calls_.wait_idle();
    return std::nullopt;
  }

  // The first outcome counts: a leader that handed the reading on may still
  // fail to write its answer after the new leader saw the input end.
  void end(std::optional<std::string> outcome) {
    std::lock_guard lock(outcome_mutex_);
    if (!outcome_) outcome_ = std::move(outcome);
    outcome_known_.notify_all();
  }

  const Protocol& protocol_;
  const api::Platform& platform_;
  LineReader reader_;
  LineWriter writer_;
  RunningCalls calls_;
  StdioClientRequests client_requests_{writer_, [this](int delta) { calls_.waiting(delta); }};
  LegacyConnection connection_;
  bool serving_ = false;
  std::mutex outcome_mutex_;
  std::condition_variable outcome_known_;
  std::optional<std::optional<std::string>> outcome_;
  // A thread for each call that may run, each that may wait for the client,
  // and the reader.
  base::WorkerPool workers_{kMaxCallsInFlight + kMaxWaitingCalls + 1};
};

}  // namespace

std::optional<std::string> serve_stdio(const Protocol& protocol, const api::Platform& platform, int in_fd, int out_fd) {
  StdioServer server(protocol, platform, in_fd, out_fd);
  return server.run();
}

}  // namespace qel::transport::stdio
