#pragma once
// HTTPS transport over libcurl. Each request runs on a channel (an easy
// handle in a multi handle of its own) taken from a pool; an idle channel
// keeps its connection to the platform open, so the next request on it skips
// the TCP and TLS handshakes. DNS answers and TLS sessions are shared by all
// channels.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/cancellation.hpp"
#include "core/result.hpp"

namespace qel::api {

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
  std::string_view traceparent;  // a checked W3C traceparent to pass on; empty sends none
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> trace_id;  // the x-trace-id header, when it is printable ASCII
  // Set when the status and headers arrived but the body broke off; `body`
  // then holds only what came before the break.
  std::optional<std::string> body_error;
};

struct HttpFailure {
  std::string message;
  bool request_invalid = false;  // the request could not be formed at all: never worth retrying
  bool cancelled = false;        // the caller cancelled the call
};

class HttpClient {
 public:
  static Result<std::shared_ptr<const HttpClient>, std::string> create();
  ~HttpClient();

  // Sends the request once. libcurl would silently send it again on a new
  // connection when a reused one closes before any answer; that second send
  // is refused here and reported as a failure, so a write reaches the
  // platform at most once and the caller alone decides about retries.
  Result<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

  // Answers received so far by status class (1xx to 5xx), then requests
  // that got no answer at all; for the operator's metrics.
  std::array<std::uint64_t, 6> answer_counts() const;

  struct Shared;

 private:
  explicit HttpClient(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace qel::api
