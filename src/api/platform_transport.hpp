#pragma once
// What the platform client needs of the network: one request sent, one
// answer (or why there is none) back. HttpClient (http.hpp) is the one that
// speaks HTTPS; the tests put a table of canned answers in its place to drive
// whole tool calls without a socket.
#include <array>
#include <cstdint>
#include <functional>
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

// Sends platform requests. Implementations are shared by every call at
// once, so each member is safe to call from any thread.
class PlatformTransport {
 public:
  virtual ~PlatformTransport() = default;

  // Sends the request once; retries are the caller's to decide.
  virtual Result<HttpResponse, HttpFailure> send(const HttpRequest& request) const = 0;

  // Answers received so far by status class (1xx to 5xx), then requests
  // that got no answer at all; for the operator's metrics.
  virtual std::array<std::uint64_t, 6> answer_counts() const = 0;

  // Certificate rotation: connections opened from now on are verified
  // against the trust store as it is now; calls in flight go on.
  virtual void reload_trust_store() const = 0;
};

}  // namespace qel::api
