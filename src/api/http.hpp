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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/cancellation.hpp"
#include "base/result.hpp"

namespace qel::api {

// Takes a successful answer's body piece by piece as it arrives, instead of
// HttpResponse::body, so that a body of any size passes through a bounded
// amount of memory.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final answer is a 2xx; `length` is its announced Content-Length.
  virtual void begin(std::optional<std::uint64_t> length) { (void)length; }
  // The next piece of the body. False stops the transfer there: the caller
  // has all it wants, and the answer counts as complete.
  virtual bool take(std::string_view piece) = 0;
};

struct HttpRequest {
  std::string_view method;  // GET, POST, PUT, PATCH or DELETE
  std::string_view url;
  const std::string* json_body = nullptr;  // sent with content-type application/json
  std::string_view authorization;          // the whole header value; empty sends none
  const Cancellation* cancel = nullptr;
  // False when the caller has no use for a 2xx answer's body: the answer
  // then returns as soon as its headers are in, and the connection is
  // dropped instead of waiting for a body nobody reads.
  bool wants_body = true;
  // Where the body of a 2xx answer goes, when not into HttpResponse::body.
  // Any other answer's body (an error text) still goes there.
  BodySink* sink = nullptr;
  // Told the bytes of the final answer's body received so far, and its
  // announced length, after each piece.
  const std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>* progress = nullptr;
  std::string_view traceparent;  // a checked W3C traceparent to pass on; empty sends none
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> trace_id;  // the x-trace-id header, when it is printable ASCII
  // Set when the status and headers arrived but the body broke off; `body`
  // then holds only what came before the break.
  std::optional<std::string> body_error;
  // The body went to the request's sink, which saw at least its beginning.
  bool streamed = false;
  // The sink stopped the transfer before the body ended.
  bool stopped_by_sink = false;
};

struct HttpFailure {
  std::string message;
  bool request_invalid = false;  // the request could not be formed at all: never worth retrying
  bool cancelled = false;        // the caller cancelled the call
  // The request went on the wire before it failed (the platform may have
  // acted on it), and the status when its answer had begun to arrive.
  bool sent = false;
  std::uint16_t status = 0;
};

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

class HttpClient {
 public:
  static Result<std::shared_ptr<const HttpClient>, std::string> create(ConnectionPolicy policy = {});
  ~HttpClient();

  // Sends the request once. libcurl would silently send it again on a new
  // connection when a reused one closes before any answer; that second send
  // is refused here and reported as a failure, so a write reaches the
  // platform at most once and the caller alone decides about retries.
  Result<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

  // Answers received so far by status class (1xx to 5xx), then requests
  // that got no answer at all; for the operator's metrics.
  std::array<std::uint64_t, 6> answer_counts() const;

  // Reads the trust store again (certificate rotation): connections opened
  // from now on are verified against the new one; calls in flight go on.
  void reload_trust_store() const;
  // How many times the trust store has been parsed so far.
  std::uint64_t trust_store_loads() const;

  struct Shared;

 private:
  explicit HttpClient(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace qel::api
