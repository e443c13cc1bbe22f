#pragma once
// HTTPS transport over libcurl. A request runs either on a shared transfer
// loop (see ConnectionPolicy::loop_threads) or on a channel (an easy handle
// in a multi handle of its own) taken from a pool, driven by the caller's
// thread. Idle connections stay open, so the next request skips the TCP and
// TLS handshakes. DNS answers, TLS sessions (so a new connection resumes a
// session instead of a full handshake) and the trust store are shared by
// all requests.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "api/platform_transport.hpp"
#include "base/result.hpp"

namespace qel::api {

// How long connections wait for the next request, and how many may wait.
struct ConnectionPolicy {
  // A burst leaves many connections behind; kept this long, the next burst
  // reuses them instead of paying a TLS handshake for each.
  std::chrono::seconds idle_lifetime{30};
  std::size_t max_idle = 4096;
  // Threads that run the requests of all calls together (see TransferLoop),
  // for a server with many calls in flight; 0 runs each request on its
  // caller's thread, which costs least for one call at a time. Requests
  // whose body goes to a sink or a progress callback, or whose caller
  // watches a descriptor, still run on their caller's thread: those
  // callbacks do work in proportion to the body.
  std::size_t loop_threads = 0;
};

class HttpClient final : public PlatformTransport {
 public:
  static Result<std::shared_ptr<const HttpClient>, std::string> create(ConnectionPolicy policy = {});
  ~HttpClient() override;

  // Sends the request once. libcurl would silently send it again on a new
  // connection when a reused one closes before any answer; that second send
  // is refused here and reported as a failure, so a write reaches the
  // platform at most once and the caller alone decides about retries.
  Result<HttpResponse, HttpFailure> send(const HttpRequest& request) const override;

  // Answers received so far by status class (1xx to 5xx), then requests
  // that got no answer at all; for the operator's metrics.
  std::array<std::uint64_t, 6> answer_counts() const override;

  // Reads the trust store again (certificate rotation): connections opened
  // from now on are verified against the new one; calls in flight go on.
  void reload_trust_store() const override;
  // How many times the trust store has been parsed so far.
  std::uint64_t trust_store_loads() const;

  struct Shared;

 private:
  explicit HttpClient(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace qel::api
