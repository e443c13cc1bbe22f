#pragma once
// What the listener and the connections of the HTTP transport share. Only
// http_server.cpp and http_session.cpp see this.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/client.hpp"
#include "base/worker_pool.hpp"
#include "transport/http/body_budget.hpp"
#include "transport/http/call_registry.hpp"
#include "transport/http/http_server.hpp"
#include "transport/http/metrics.hpp"
#include "mcp/protocol.hpp"

namespace qel::transport::http {

using namespace qel::mcp;

class Session;

// Connections past --max-connections that may still ask for /healthz or
// /readyz: a busy server is alive, and probes must be able to say so.
inline constexpr std::size_t kHealthReserve = 16;

// What one peer may hold of the body budget: a quarter, or two whole bodies
// when that is more (and the budget allows).
inline std::size_t peer_share(const HttpOptions& options) {
  return std::max(options.max_buffered_bytes / 4, 2 * options.max_body_bytes);
}

struct ServerState {
  ServerState(const Protocol& protocol, const api::Platform& platform, const HttpOptions& options, bool loopback)
      : protocol(protocol),
        platform(platform),
        options(options),
        loopback(loopback),
        budget(options.max_buffered_bytes, peer_share(options)),
        workers(options.max_connections) {}

  const Protocol& protocol;
  const api::Platform& platform;
  const HttpOptions& options;
  const bool loopback;  // the listener is on a loopback address

  Metrics metrics;
  // Set on the first signal: readiness answers 503, answers close their
  // connection.
  std::atomic<bool> draining{false};
  // Set when the listener closes: MCP requests still arriving on open
  // connections get a 503 before any work.
  std::atomic<bool> refuse_new_work{false};
  BodyBudget budget;
  // Tool calls that a caller's notifications/cancelled may stop.
  CallRegistry calls;
  // Requests between their first byte and their answer's last: draining
  // waits for these to end.
  std::atomic<long> busy_requests{0};

  // Connections admitted past --max-connections, oldest first: they may
  // only ask for /healthz or /readyz, and when the reserve is full the
  // oldest that has not sent a whole probe makes room for a newcomer.
  std::mutex reserve_mutex;
  std::deque<std::weak_ptr<Session>> reserve;

  // Live connections, so that draining can close the idle ones.
  std::mutex sessions_mutex;
  std::unordered_map<const Session*, std::weak_ptr<Session>> sessions;

  // Destroyed before everything above: the connections that its handlers
  // still own unregister themselves from `sessions`.
  boost::asio::io_context io;
  // Last, so destroyed first: its threads finish (and post their answers to
  // `io`) while everything above still exists.
  base::WorkerPool workers;
};

// Starts serving one accepted connection. A connection past the limit is
// `health_only`: it may ask for /healthz or /readyz, anything else gets 503.
void start_session(ServerState& state, boost::asio::ip::tcp::socket socket, bool health_only);
// Asks every connection to close as soon as it is idle; with `cancel_calls`
// the calls still running are cancelled too.
void drain_sessions(ServerState& state, bool cancel_calls);

}  // namespace qel::transport::http
