/*
 * Carries one call's requests to the platform. Platform fixes the base URL, the transport and the
 * start-up authorization, and ApiClient adds the call's context on top. GETs go through
 * send_with_retries, which makes up to four attempts and stops early on cancellation, an invalid
 * request or a body already streamed. Other methods go through send_once. Each response is noted
 * in the call's record, and any status outside 2xx becomes an ApiError via map_status.
 */
#include "api/client.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/digest.hpp"

namespace qel::api {
namespace {

// Retry n waits entry n-1; three entries allow four attempts in all, with attempt 3 the last.
constexpr int kRetryDelaysMs[] = {100, 500, 1000};

bool valid_header_value(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // Control characters other than tab, and DEL, are refused so that a token cannot break the
    // header line.
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

}  // namespace

ApiResult<std::string> Platform::authorization_for(std::string_view token) {
  // No token gives an empty value, which sends no Authorization header.
  if (token.empty()) return std::string();
  std::string authorization = "Bearer " + std::string(token);
  if (!valid_header_value(authorization)) return ApiError::auth("failed to parse header value");
  return authorization;
}

ApiResult<Platform> Platform::create(std::string_view domain, std::string_view token, ConnectionPolicy connections) {
  // The token is checked before any connection machinery is made for it.
  if (auto authorization = authorization_for(token); !authorization) return authorization.error();
  auto http = HttpClient::create(connections);
  if (!http) return ApiError::network(http.error());
  return over(domain, token, std::move(*http));
}

ApiResult<Platform> Platform::over(std::string_view domain, std::string_view token,
                                   std::shared_ptr<const PlatformTransport> transport) {
  std::string base = fmt::format("{}://api.{}", "https", domain);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Checked here as well because over can be called directly, without create.
  auto authorization = authorization_for(token);
  if (!authorization) return authorization.error();
  return Platform(std::move(base), std::move(transport), std::move(*authorization));
}

std::string ApiClient::caller_fingerprint() const {
  std::string_view token = authorization();
  if (token.empty()) return "none";
  // Both the start-up and the per-call value come from authorization_for, which always prefixes
  // "Bearer ".
  token.remove_prefix(std::string_view("Bearer ").size());
  std::string digest = base::sha256_hex(token);
  // Only the first 12 hex digits are kept; an empty digest reads as "unknown".
  return digest.empty() ? "unknown" : digest.substr(0, 12);
}

void ApiClient::note(const Result<HttpResponse, HttpFailure>& response) const {
  if (!context_.record) return;
  // Each attempt overwrites the record, so after retries it describes the last request; a failure
  // contributes only its sent flag and status, with no trace id.
  context_.record->sent = response ? true : response.error().sent;
  context_.record->status = response ? response->status : response.error().status;
  context_.record->trace_id = response ? response->trace_id : std::nullopt;
}

ApiResult<HttpResponse> ApiClient::send_with_retries(const std::string& url, bool wants_body, BodySink* sink) const {
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // For example, attempt 2 waits kRetryDelaysMs[1], which is 500 ms.
      int delay = kRetryDelaysMs[attempt - 1];
      log::warn("qel_api::client", fmt::format("请求失败，{}ms 后第 {} 次重试...", delay, attempt));
      if (const Cancellation* cancel = context_.cancel) {
        cancel->watched_ready();  // a retry delay cannot poll the watched descriptor
        // A false return means the call was cancelled during the delay, so no further attempt is
        // made.
        if (!cancel->sleep_for(std::chrono::milliseconds(delay))) return ApiError::network("the call was cancelled");
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      }
    }
    auto response = platform_->http().send({.method = "GET",
                                            .url = url,
                                            .authorization = authorization(),
                                            .cancel = context_.cancel,
                                            .wants_body = wants_body,
                                            .sink = sink,
                                            .progress = context_.progress,
                                            .traceparent = context_.traceparent});
    // What went to a sink cannot be taken back: no second attempt then.
    bool last = attempt == 3 || (response && response->streamed);
    note(response);
    if (!response) {
      // A transport failure is retried unless it was the last attempt, an invalid request or a
      // cancellation; those end at once.
      if (!last && !response.error().request_invalid && !response.error().cancelled) continue;
      return ApiError::network(response.error().message);
    }
    // A 5xx on the last attempt is returned as a response, and the caller turns it into an error
    // through map_status.
    if (response->status >= 500 && !last) continue;
    return std::move(*response);
  }
}

ApiResult<HttpResponse> ApiClient::send_once(std::string_view method, const std::string& url,
                                             const std::string* json_body, bool wants_body) const {
  auto response = platform_->http().send({.method = method,
                                          .url = url,
                                          .json_body = json_body,
                                          .authorization = authorization(),
                                          .cancel = context_.cancel,
                                          .wants_body = wants_body,
                                          .progress = context_.progress,
                                          .traceparent = context_.traceparent});
  note(response);
  // Sent once, so any transport failure becomes a network error straight away.
  if (!response) return ApiError::network(response.error().message);
  return std::move(*response);
}

ApiError ApiClient::map_status(const HttpResponse& response) const {
  if (response.status == 401) {
    if (context_.notes) context_.notes->note_unauthorized();
    // A 401 drops the body, marks the call's notes as unauthorized, and gives the fixed
    // missing-token message.
    return ApiError::auth(std::string(kMissingTokenMessage), response.trace_id);
  }
  // A body that broke off reads as the empty text.
  std::string body = response.body_error ? std::string() : json::utf8_lossy(response.body);
  if (response.status == 404) return ApiError::not_found(std::move(body), response.trace_id);
  return ApiError::http_status(response.status, std::move(body), response.trace_id);
}

ApiResult<std::string> ApiClient::get_text(const PathText& path) const {
  if (!path) return path.error();
  auto response = send_with_retries(make_url(base(), *path, {}));
  if (!response) return std::move(response).error();
  // A status outside 2xx is returned before the body is read, so a broken body matters only on
  // success.
  if (response->status < 200 || response->status > 299) return map_status(*response);
  if (response->body_error) return ApiError::network(*response->body_error);
  // Most texts are well-formed: they keep their body, without a copy.
  return json::valid_utf8(response->body) ? std::move(response->body) : json::utf8_lossy(response->body);
}

ApiResult<bool> ApiClient::get_streamed(const PathText& path, BodySink& sink) const {
  if (!path) return path.error();
  auto response = send_with_retries(make_url(base(), *path, {}), true, &sink);
  if (!response) return std::move(response).error();
  if (response->status < 200 || response->status > 299) return map_status(*response);
  if (response->body_error) return ApiError::network(*response->body_error);
  // streamed stays false when no byte reached the sink.
  if (!response->streamed) {
    // An empty body never calls the sink: it still begins, with nothing.
    sink.begin(0);
  }
  // false means the sink read the body to its end.
  return response->stopped_by_sink;
}

}  // namespace qel::api
