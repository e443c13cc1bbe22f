#include "mock_platform.hpp"

#include <httplib.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ignore_sigpipe.hpp"
#include "test_certificates.hpp"

namespace qeltest {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

// cpp-httplib adds these to every request; the client never sent them.
bool is_address_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The headers of the request being handled on this thread, as the client
// sent them: the pre-routing handler takes them before it adjusts the
// request, and the route handler, which runs next on the same thread,
// records them.
thread_local std::vector<std::pair<std::string, std::string>> received_headers;

// Prepares a request for cpp-httplib 0.11, which otherwise mishandles two
// kinds of valid requests:
// - one without Content-Length or Transfer-Encoding has no body, but a POST,
//   PUT or PATCH without them is read until the connection closes and
//   answered 400 after the read time-out: give it an explicit empty length;
// - a form-encoded body over 8 KiB is refused with 413 while its parameters
//   are parsed: hide the form type (the mock never needs the parameters).
// The Request is const only in this handler's signature; the server owns it.
httplib::Server::HandlerResponse prepare_request(const httplib::Request& req, httplib::Response&) {
  received_headers.clear();
  for (const auto& [name, value] : req.headers) {
    if (!is_address_header(name)) received_headers.emplace_back(lower(name), value);
  }
  auto& adjusted = const_cast<httplib::Request&>(req);
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
    adjusted.set_header("Content-Length", "0");
  }
  if (lower(req.get_header_value("Content-Type")).find("x-www-form-urlencoded") != std::string::npos) {
    adjusted.headers.erase("Content-Type");
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// The open connections of the mock, so that stopping can end them at once: an
// idle kept-alive connection would otherwise only notice within its
// keep-alive time. Each connection runs on a thread of its own (see
// ThreadPerConnection), which notes a duplicate of its socket when it
// handles a request and drops it when the connection ends. The duplicate
// belongs to the registry, so its number cannot be reused by another socket
// while it is listed, and shutting it down ends the connection it shares.
class ConnectionRegistry {
 public:
  // On a connection's thread, when it handles a request.
  void note(int fd) {
    std::lock_guard lock(mutex_);
    auto [slot, fresh] = dups_.try_emplace(std::this_thread::get_id(), -1);
    if (fresh || slot->second < 0) slot->second = fd >= 0 ? ::dup(fd) : -1;
  }

  // On a connection's thread, once the connection has ended.
  void forget() {
    std::lock_guard lock(mutex_);
    auto slot = dups_.find(std::this_thread::get_id());
    if (slot == dups_.end()) return;
    if (slot->second >= 0) ::close(slot->second);
    dups_.erase(slot);
  }

  void shut_down_all() {
    std::lock_guard lock(mutex_);
    for (const auto& [thread, fd] : dups_) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::thread::id, int> dups_;
};

std::string path_of(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// cpp-httplib runs each connection on a task of its queue and keeps it for
// the whole keep-alive session. A fixed pool would let idle pooled
// connections of the client starve new ones, so every connection gets its
// own thread; finished threads are joined as new ones start.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(ConnectionRegistry& connections) : connections_(connections) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    reap_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fn = std::move(fn), done] {
                          fn();
                          connections_.forget();
                          done->store(true);
                        }),
                        done});
  }

  void shutdown() override {
    std::list<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (Worker& worker : workers) worker.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  ConnectionRegistry& connections_;
  std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace

std::string MockPlatform::RecordedRequest::path() const {
  return path_of(target);
}

std::string MockPlatform::RecordedRequest::query() const {
  auto mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

std::string MockPlatform::RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool MockPlatform::RecordedRequest::has_header(std::string_view name) const {
  return header_count(name) > 0;
}

std::size_t MockPlatform::RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// What the handlers share with the test thread. Handlers hold it by
// shared_ptr so a late connection thread never touches a dead object.
struct MockPlatform::State {
  struct Script {
    std::vector<Reply> replies;
    std::size_t served = 0;

    Reply next() {
      Reply reply = replies[std::min(served, replies.size() - 1)];
      ++served;
      return reply;
    }
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived or the mock is stopping
  std::map<std::pair<std::string, std::string>, Script> routes;
  Script fallback;
  std::function<Reply(const RecordedRequest&)> make_fallback;
  std::vector<RecordedRequest> requests;
  bool stopping = false;

  Reply next_reply(const std::string& method, const std::string& path, std::size_t index) {
    std::function<Reply(const RecordedRequest&)> make;
    RecordedRequest request;
    {
      std::lock_guard lock(mutex);
      auto route = routes.find({method, path});
      if (route != routes.end()) return route->second.next();
      if (!fallback.replies.empty()) return fallback.next();
      if (!make_fallback) return Reply{404, "mock: no route", {}, 0, false, "text/plain"};
      make = make_fallback;
      request = requests[index];
    }
    return make(request);
  }

  std::size_t record(const httplib::Request& req) {
    RecordedRequest recorded{req.method, req.target, req.body, std::move(received_headers)};
    received_headers.clear();
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex);
      index = requests.size();
      requests.push_back(std::move(recorded));
    }
    changed.notify_all();
    return index;
  }

  // Sleeps for the scripted delay unless the mock stops first or the client
  // closes the connection meanwhile; true in that last case.
  bool delay(int ms, const SSL* ssl) {
    int fd = ssl ? SSL_get_fd(ssl) : -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(mutex);
    while (!stopping && std::chrono::steady_clock::now() < until) {
      if (fd >= 0) {
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
      }
      changed.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping; });
    }
    return false;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::size_t index = record(req);
    Reply reply = next_reply(req.method, path_of(req.target), index);
    if (reply.delay_ms > 0 && delay(reply.delay_ms, req.ssl)) {
      {
        std::lock_guard lock(mutex);
        requests[index].closed_by_client = true;
      }
      changed.notify_all();
      ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      return;
    }
    if (reply.drop) {
      // cpp-httplib still tries to write the response; on a shut-down
      // socket that fails and the connection is closed unanswered.
      if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      return;
    }
    res.status = reply.status;
    if (reply.stall_body_ms > 0) {
      auto self = this;
      int stall = reply.stall_body_ms;
      res.set_content_provider(reply.body.size() + 64, reply.content_type,
                               [self, stall](std::size_t, std::size_t, httplib::DataSink&) {
                                 self->delay(stall, nullptr);
                                 return false;  // give up: the connection closes without a body
                               });
    } else if (reply.chunk_bytes > 0) {
      auto self = this;
      auto sent = std::make_shared<std::string>(std::move(reply.body));
      std::size_t chunk = reply.chunk_bytes;
      int pause = reply.chunk_delay_ms;
      res.set_content_provider(sent->size(), reply.content_type,
                               [self, sent, chunk, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (pause > 0 && self->delay(pause, nullptr)) return false;
                                 return sink.write(sent->data() + offset, std::min(chunk, sent->size() - offset));
                               });
    } else if (reply.truncate) {
      auto sent = std::make_shared<std::string>(std::move(reply.body));
      res.set_content_provider(sent->size() + 64, reply.content_type,
                               [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < sent->size()) sink.write(sent->data() + offset, sent->size() - offset);
                                 return offset < sent->size();  // false: give up, the connection closes
                               });
    } else {
      res.body = std::move(reply.body);
    }
    if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
    for (const auto& [name, value] : reply.headers) {
      if (iequals(name, "content-type")) res.headers.erase("Content-Type");
      res.headers.emplace(name, value);
    }
  }
};

class MockPlatform::Server {
 public:
  explicit Server(std::shared_ptr<State> state)
      : state_(std::move(state)), server_(test_certificates().cert_file.c_str(), test_certificates().key_file.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("mock platform: TLS setup failed");
    server_.new_task_queue = [this] { return new ThreadPerConnection(connections_); };
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(100000);
    // Idle connections are kept well past the longest retry delay of the
    // client, so a pooled connection is never closed just as the client
    // reuses it. Stopping does not wait for this: it shuts the connections
    // down (see ~Server).
    server_.set_keep_alive_timeout(5);
    server_.set_payload_max_length(std::size_t{1} << 30);  // Debian's build caps it lower
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.ssl) connections_.note(SSL_get_fd(req.ssl));
      return prepare_request(req, res);
    });
    server_.set_socket_options([this](socket_t sock) {
      httplib::default_socket_options(sock);
      listen_fd_ = sock;
    });

    // A regex that matches any path, line breaks included: the route table
    // decides, on the raw target, what each request gets.
    const std::string any = "[\\s\\S]*";
    auto handler = [state = state_](const httplib::Request& req, httplib::Response& res) { state->handle(req, res); };
    server_.Get(any, handler);
    server_.Post(any, handler);
    server_.Put(any, handler);
    server_.Patch(any, handler);
    server_.Delete(any, handler);
    server_.Options(any, handler);

    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("mock platform: cannot bind 127.0.0.1");
    // cpp-httplib listens with a backlog of 5; bursts of parallel tool
    // calls would overflow it and stall in SYN retransmits.
    if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      finished_.store(true);
    });
    // Until the listen thread marks the server running, stop() is a no-op.
    for (int round = 0; round < 5000 && !server_.is_running() && !finished_.load(); ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (finished_.load()) {
      thread_.join();
      throw std::runtime_error("mock platform: server did not start");
    }
  }

  ~Server() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->changed.notify_all();
    // stop() closes the listener; the listen thread then leaves its accept
    // loop and joins the connection threads. An idle kept-alive connection
    // would only notice when its keep-alive time runs out, so the open
    // connections are shut down, which ends their threads at once. stop() is
    // repeated because it does nothing while the listen thread has not yet
    // marked the server running.
    for (int round = 0; round < 1000 && !finished_.load(); ++round) {
      server_.stop();
      connections_.shut_down_all();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_.join();
  }

  int port() const { return port_; }

 private:
  std::shared_ptr<State> state_;
  ConnectionRegistry connections_;  // outlives server_, whose threads use it
  httplib::SSLServer server_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

MockPlatform::MockPlatform() : state_(std::make_shared<State>()) {
  ignore_sigpipe();
  server_ = std::make_unique<Server>(state_);
}

MockPlatform::~MockPlatform() = default;

int MockPlatform::port() const {
  return server_->port();
}

std::string MockPlatform::domain() const {
  return "localhost:" + std::to_string(port());
}

std::string MockPlatform::base_url() const {
  return "https://api.localhost:" + std::to_string(port());
}

std::string MockPlatform::ca_file() const {
  return test_certificates().ca_file;
}

void MockPlatform::on(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  auto key = std::make_pair(std::move(method), std::move(path));
  if (replies.empty()) {
    state_->routes.erase(key);
  } else {
    state_->routes[std::move(key)] = State::Script{std::move(replies), 0};
  }
}

void MockPlatform::on_any(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = State::Script{std::move(replies), 0};
}

void MockPlatform::on_any(std::function<Reply(const RecordedRequest&)> make) {
  std::lock_guard lock(state_->mutex);
  state_->make_fallback = std::move(make);
}

std::vector<MockPlatform::RecordedRequest> MockPlatform::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void MockPlatform::clear() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

bool MockPlatform::wait_for_client_close(std::size_t index, int timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return index < state_->requests.size() && state_->requests[index].closed_by_client;
  });
}

bool MockPlatform::wait_for_requests(std::size_t n, int timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return state_->requests.size() >= n; });
}

}  // namespace qeltest
