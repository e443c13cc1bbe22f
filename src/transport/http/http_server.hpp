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
#include "transport/http/trusted_proxies.hpp"
#include "mcp/protocol.hpp"

namespace qel::transport::http {

using namespace qel::mcp;

struct HttpOptions {
  ListenAddress listen;
  // Requests without an Authorization header use the start-up token; only
  // allowed on a loopback listener.
  bool local_token = false;
  std::vector<std::string> allowed_origins;
  // Host names accepted on a loopback listener besides its own.
  std::vector<std::string> allowed_hosts;
  // OAuth authorization servers published as the endpoint's resource
  // metadata (RFC 9728); none: no metadata, and challenges name none.
  std::vector<std::string> authorization_servers;
  // Peers whose X-Forwarded-For, X-Forwarded-Proto and X-Forwarded-Host
  // are believed.
  std::vector<Network> trusted_proxies;
  // The origin clients reach the service at ("https://mcp.example.com"),
  // for the URLs we publish; empty: taken from each request.
  std::string public_url;
  // Let other processes bind the same port (SO_REUSEPORT): only when asked,
  // for a replacement that starts while this one drains.
  bool reuse_port = false;
  // After SIGTERM/SIGINT: how long the listener stays open (readiness
  // already 503) so that load balancers stop sending, then how long calls
  // in flight may still take.
  std::chrono::seconds drain_delay{5};
  std::chrono::seconds shutdown_grace{25};
  std::size_t max_connections = 4096;
  std::size_t max_body_bytes = std::size_t{4} << 20;
  // The memory that request bodies and what is parsed from them hold at
  // once, whatever the number of connections; a request that would go
  // beyond it is refused with 503 before any work. Well under the memory
  // limits the deploy/ manifests set (256 MiB).
  std::size_t max_buffered_bytes = std::size_t{64} << 20;
  // How long a client may take to send a request or read an answer, and how
  // long an idle connection stays open.
  std::chrono::seconds client_timeout{30};
};

// Serves until SIGTERM or SIGINT, then drains: readiness turns 503 at once,
// the listener closes after `drain_delay`, calls in flight get
// `shutdown_grace` more to finish. A second signal ends the process at once.
// Returns the error text when the listener cannot start.
std::optional<std::string> serve_http(const Protocol& protocol, const api::Platform& platform,
                                      const HttpOptions& options);

// Whether the address is one of this machine's loopback addresses (after
// resolving a name such as localhost).
bool is_loopback_listen_host(const std::string& host);

}  // namespace qel::transport::http
