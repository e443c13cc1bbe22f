#include "transport/http/http_server.hpp"

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "transport/http/server_state.hpp"

namespace qel::transport::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connection beyond the limit and its reserve gets this and is closed.
constexpr std::string_view kBusyResponse =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 105\r\n"
    "Retry-After: 1\r\nConnection: close\r\n\r\n"
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Service unavailable: too many connections"}})";

// Calls run on threads of their own, thousands in a burst. Left to itself
// glibc gives them up to eight allocator arenas per core, each keeping
// freed memory in its own pieces. One arena holds the peak of the HTTP
// burst benchmark (2,000 calls in flight) at 184 MiB instead of 200-210 and
// gives as much back afterwards, at the same CPU per call: the calls spend
// their time waiting on the platform, not allocating.
void limit_allocator_arenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

// Each connection holds a descriptor: allow as many as the system lets us.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

class Listener {
 public:
  Listener(ServerState& state, tcp::acceptor& acceptor) : state_(state), acceptor_(acceptor) {}

  void accept() {
    acceptor_.async_accept(asio::make_strand(state_.io), [this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, most likely: wait a moment rather than spin.
        log::warn("qelkit_mcp::http", "accept failed: " + ec.message());
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](boost::system::error_code) { accept(); });
        return;
      }
      auto open = static_cast<std::size_t>(state_.metrics.open_connections.load());
      // Past the limit a connection goes to the health reserve, which makes
      // room by turning away its oldest non-probe; the hard stop only
      // bounds connections still closing.
      if (open >= state_.options.max_connections + 2 * kHealthReserve) {
        boost::system::error_code ignored;
        auto peer = socket.remote_endpoint(ignored);
        socket.non_blocking(true, ignored);
        socket.send(asio::buffer(kBusyResponse.data(), kBusyResponse.size()), 0, ignored);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        state_.metrics.http_status(503);
        log::info("qelkit_mcp::http", "- - 503 0.0ms outcome=too_many_connections peer=" + peer.address().to_string());
      } else {
        start_session(state_, std::move(socket), open >= state_.options.max_connections);
      }
      accept();
    });
  }

 private:
  ServerState& state_;
  tcp::acceptor& acceptor_;
  asio::steady_timer retry_{state_.io};
};

// Drains after SIGTERM or SIGINT: readiness turns 503 at once and answers
// close their connections, while the listener stays open for the drain delay
// (load balancers take the time to stop sending here). Then the listener
// closes, so a proxy's new connections are refused and go to another
// replica; idle connections close; requests still arriving on open ones get
// a 503 before any work; calls under way get the grace period to finish,
// what is left is cancelled, and the server stops. A second signal ends the
// process at once.
class Drain {
 public:
  Drain(ServerState& state, tcp::acceptor& acceptor)
      : state_(state), acceptor_(acceptor), signals_(state.io, SIGINT, SIGTERM), timer_(state.io) {}

  void arm() {
    signals_.async_wait([this](boost::system::error_code ec, int signal) {
      if (ec) return;
      if (signalled_) return exit_now(signal);
      signalled_ = true;
      log::info("qelkit_mcp::http",
                fmt::format("received signal {}: draining, {} requests under way; the listener closes in {} s", signal,
                            state_.busy_requests.load(), state_.options.drain_delay.count()));
      state_.draining.store(true);
      arm();
      timer_.expires_after(state_.options.drain_delay);
      timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) close_listener();
      });
    });
  }

 private:
  // Exit status 1: the operator cut the drain short, and the calls still
  // under way were dropped without an answer, so this is not the clean end
  // (status 0) of a drain that finished; a supervisor can tell them apart.
  [[noreturn]] void exit_now(int signal) {
    log::warn("qelkit_mcp::http", fmt::format("received signal {} again: exiting now, {} requests cut", signal,
                                              state_.busy_requests.load()));
    std::fflush(stderr);
    std::_Exit(1);
  }

  void close_listener() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    state_.refuse_new_work.store(true);
    log::info("qelkit_mcp::http", fmt::format("listener closed: {} requests under way, {} s to finish",
                                              state_.busy_requests.load(), state_.options.shutdown_grace.count()));
    drain_sessions(state_, false);
    deadline_ = std::chrono::steady_clock::now() + state_.options.shutdown_grace;
    poll();
  }

  void poll() {
    if (state_.busy_requests.load() == 0) return stop();
    if (std::chrono::steady_clock::now() >= deadline_) {
      if (!cancelled_) {
        log::warn("qelkit_mcp::http", fmt::format("{} requests still under way after the grace period: cancelling them",
                                                  state_.busy_requests.load()));
        cancelled_ = true;
        drain_sessions(state_, true);
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      } else {
        return stop();
      }
    }
    timer_.expires_after(std::chrono::milliseconds(20));
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) poll();
    });
  }

  void stop() {
    log::info("qelkit_mcp::http", "drained: stopping");
    state_.io.stop();
  }

  ServerState& state_;
  tcp::acceptor& acceptor_;
  asio::signal_set signals_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_;
  bool signalled_ = false;
  bool cancelled_ = false;
};

std::optional<tcp::endpoint> resolve(asio::io_context& io, const ListenAddress& address, std::string& error) {
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  auto results = resolver.resolve(address.host, std::to_string(address.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    error = "cannot resolve " + address.host + ": " + (ec ? ec.message() : "no address");
    return std::nullopt;
  }
  return results.begin()->endpoint();
}

// Runs the connections' handlers. An allocation that fails inside one (a
// body growing past what the system gives) ends that connection, whose
// handler is dropped, never the process and every other caller's calls.
void run_io(ServerState& state) {
  for (;;) {
    try {
      state.io.run();
      return;
    } catch (const std::bad_alloc&) {
      log::warn("qelkit_mcp::http", "out of memory while serving a connection: that connection was closed");
    } catch (const std::exception& error) {
      log::warn("qelkit_mcp::http", std::string("a connection failed: ") + error.what());
    }
  }
}

}  // namespace

bool is_loopback_listen_host(const std::string& host) {
  asio::io_context io;
  std::string error;
  auto endpoint = resolve(io, {host, 0}, error);
  return endpoint && endpoint->address().is_loopback();
}

std::optional<std::string> serve_http(const Protocol& protocol, const api::Platform& platform, const HttpOptions& options) {
  raise_descriptor_limit();
  limit_allocator_arenas();
  std::string error;
  asio::io_context resolving;
  auto endpoint = resolve(resolving, options.listen, error);
  if (!endpoint) return error;

  ServerState state(protocol, platform, options, endpoint->address().is_loopback());
  tcp::acceptor acceptor(state.io);
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Only when asked: a replacement process can then bind the port while
  // this one drains, and the kernel hands each new connection to one of the
  // listeners. Otherwise a second process on the port (with other guard
  // rails, say) fails to start instead of silently taking part of the
  // traffic.
  if (!ec && options.reuse_port) {
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
  }
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fmt::format("cannot listen on {}:{}: {}", options.listen.host, options.listen.port, ec.message());

  auto bound = acceptor.local_endpoint(ec);
  std::string shown = bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  log::info("qelkit_mcp::http", fmt::format("listening on http://{}:{}/mcp", shown, bound.port()));
  log::enter_service_span();

  Listener listener(state, acceptor);
  Drain drain(state, acceptor);
  listener.accept();
  drain.arm();

  unsigned io_threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < io_threads; ++i) threads.emplace_back([&state] { run_io(state); });
  run_io(state);
  for (auto& t : threads) t.join();
  return std::nullopt;
}

}  // namespace qel::transport::http
