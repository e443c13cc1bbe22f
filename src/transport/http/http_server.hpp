#pragma once
// MCP over Streamable HTTP: POST /mcp, both protocol eras, no sessions kept,
// so any number of identical replicas can stand behind a load balancer.
// Each request brings its caller's platform token; /healthz, /readyz and
// /metrics serve the operator.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "transport/http/request_checks.hpp"
#include "mcp/protocol.hpp"

namespace qel::mcp::http {

struct HttpOptions {
  ListenAddress listen;
  // Requests without an Authorization header use the start-up token; only
  // allowed on a loopback listener.
  bool local_token = false;
  std::vector<std::string> allowed_origins;
  // Host names accepted on a loopback listener besides its own.
  std::vector<std::string> allowed_hosts;
  std::chrono::seconds shutdown_grace{25};
  std::size_t max_connections = 4096;
  std::size_t max_body_bytes = std::size_t{4} << 20;
  // How long a client may take to send a request or read an answer, and how
  // long an idle connection stays open.
  std::chrono::seconds client_timeout{30};
};

// Serves until SIGTERM or SIGINT, then drains: readiness turns 503, no new
// connections are taken, calls in flight get `shutdown_grace` to finish.
// Returns the error text when the listener cannot start.
std::optional<std::string> serve_http(const Protocol& protocol, const api::ApiClient& api,
                                      const HttpOptions& options);

// Whether the address is one of this machine's loopback addresses (after
// resolving a name such as localhost).
bool is_loopback_listen_host(const std::string& host);

}  // namespace qel::mcp::http
