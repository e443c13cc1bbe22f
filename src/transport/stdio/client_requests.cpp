#include "transport/stdio/client_requests.hpp"

#include "json/write.hpp"

namespace qel::transport::stdio {

std::optional<json::Value> StdioClientRequests::request(std::string_view method, std::string params_json,
                                                        const api::Cancellation* cancel) const {
  Pending pending;
  std::string id;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || pending_.size() >= kMaxWaitingCalls) return std::nullopt;
    // A string id of our own: client ids never reach this map, and a client
    // that reuses ours only answers itself.
    json::write_string(id, "qelkit-" + std::to_string(next_id_++));
    pending_.emplace(id, &pending);
  }
  if (cancel) {
    // The thread that reads the input may be this one: the reading goes to
    // another thread, or the answer could never be read.
    cancel->watched_ready();
    // The waker runs under the cancellation's lock, so it only takes ours
    // (never the other way round) and marks the wait as over.
    cancel->set_waker([this, &pending] {
      std::lock_guard lock(mutex_);
      pending.cancelled = true;
      changed_.notify_all();
    });
  }
  std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":)";
  json::write_string(line, method);
  line += R"(,"params":)" + params_json + "}";
  bool sent = !(cancel && cancel->cancelled()) && !writer_.write_line(line);

  std::optional<json::Value> result;
  if (waiting_) waiting_(+1);
  {
    std::unique_lock lock(mutex_);
    if (sent) changed_.wait(lock, [&] { return pending.answered || pending.cancelled || closed_; });
    pending_.erase(id);
    result = std::move(pending.result);
  }
  if (waiting_) waiting_(-1);
  if (cancel) cancel->set_waker(nullptr);  // waits out a waker that is running
  return result;
}

bool StdioClientRequests::deliver(const Message& response) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(response.id);
  if (it == pending_.end()) return false;
  Pending& pending = *it->second;
  pending.answered = true;
  if (!response.result.is_null()) pending.result = response.result;  // an error response leaves none
  pending_.erase(it);
  changed_.notify_all();
  return true;
}

void StdioClientRequests::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace qel::transport::stdio
