#pragma once
// The platform REST client shared by every tool call. Endpoint functions only
// name the method, path, query, body and answer type:
//
//   api.get<std::vector<Issue>>(api.path("{}/-/issues", repo), query_string(q));
//   api.send<IssueDetail>("PATCH", api.path("{}/-/issues/{}", repo, number), body);
//
// GETs are retried on transport failures and 5xx answers (100, 500, 1000 ms);
// every other method is sent once. A 2xx body is decoded into the answer
// type; anything else becomes an ApiError. An answer that tools only show is
// asked for as json::Rendered<Record>: it is checked against the record and
// written out in one pass, never built.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/http.hpp"
#include "api/url.hpp"
#include "json/lenient.hpp"
#include "json/record.hpp"
#include "json/render_policy.hpp"
#include "json/rendered.hpp"
#include "json/untrusted_text.hpp"

namespace qel::api {

// An answer whose body is deliberately not decoded.
struct NoBody {};

// Told the bytes of an answer's body received so far and its announced length.
using ProgressFn = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
// What the platform answered to the last request of a call, for the audit
// trail: its status (0 when no answer came) and its trace id.
struct CallRecord {
  std::uint16_t status = 0;
  std::optional<std::string> trace_id;
  bool sent = false;  // a request left for the platform
};

// Facts about one call as a whole that its platform requests note for
// whoever runs it: the platform refused the call's credentials (status
// 401), which an HTTP transport answers as such. Thread-safe.
class CallNotes {
 public:
  void note_unauthorized() { unauthorized_.store(true, std::memory_order_relaxed); }
  bool unauthorized() const { return unauthorized_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> unauthorized_{false};
};

// Per-call additions to a client: the answers' policy (see
// json::RenderPolicy), a W3C traceparent passed on to the platform, and
// where to note what the platform answered. Each is optional.
struct CallContext {
  const json::RenderPolicy* policy = nullptr;
  std::string_view traceparent;
  CallRecord* record = nullptr;
};

class ApiClient {
 public:
  static ApiResult<ApiClient> create(std::string_view domain, std::string_view token,
                                     ConnectionPolicy connections = {});
  // A client of the platform at `domain` whose requests go through
  // `transport` (create() gives it an HttpClient). Fails like create() when
  // the token cannot be a header value.
  static ApiResult<ApiClient> over(std::string_view domain, std::string_view token,
                                   std::shared_ptr<const PlatformTransport> transport);

  // The same platform and connections for one request of a caller with a
  // token of its own (an HTTP request's bearer token), or with the start-up
  // token when `token` is empty; `cancel` stops the request's calls early,
  // and `notes` (optional) hears what they learn about the call.
  // Fails like create() when the token cannot be a header value.
  ApiResult<ApiClient> for_request(std::optional<std::string_view> token, const Cancellation* cancel,
                                   CallNotes* notes = nullptr) const;
  // The same client whose calls `cancel` can stop.
  ApiClient with_cancellation(const Cancellation* cancel) const;
  // The same client that tells `progress` how its answers' bodies arrive
  // (it must outlive the calls made through the copy).
  ApiClient with_progress(const ProgressFn* progress) const {
    ApiClient copy = *this;
    copy.progress_ = progress;
    return copy;
  }
  // The same client for one tool call's context.
  ApiClient with_context(const CallContext& context) const;
  // The first 12 hex digits of the SHA-256 of the token, naming the caller
  // in the audit trail without the token; "none" without a token.
  std::string caller_fingerprint() const;

  // What stops this client's calls early, if anything: for a caller that
  // waits on something of its own during a call.
  const Cancellation* cancellation() const { return cancel_; }
  // Whether this call's answers lose hidden text (content safety): for a
  // caller that reads a body itself rather than through a record.
  bool strips_untrusted_text() const { return context_.policy && context_.policy->strip_text; }
  // The view the call's answers are written in.
  json::Answers answers() const { return context_.policy ? context_.policy->answers : json::Answers::Full; }

  const std::string& base() const { return base_; }
  // The platform's answers so far, by status class (see PlatformTransport).
  std::array<std::uint64_t, 6> platform_answer_counts() const { return http_->answer_counts(); }
  // Certificate rotation: see PlatformTransport::reload_trust_store.
  void reload_trust_store() const { http_->reload_trust_store(); }

  template <class... Values>
  PathText path(std::string_view tmpl, const Values&... values) const {
    return fill_path(tmpl, {path_value(values)...});
  }

  template <class T>
  ApiResult<T> get(const PathText& path, std::string_view query = {}) const {
    if (!path) return path.error();
    auto response = send_with_retries(make_url(base_, *path, query), wants_body<T>());
    if (!response) return std::move(response).error();
    return finish<T>(*response);
  }

  // POST, PUT or PATCH with a JSON body record.
  template <class T, class Body>
  ApiResult<T> send(std::string_view method, const PathText& path, const Body& body) const {
    if (!path) return path.error();
    std::string json_body = json::encode(body);
    auto response = send_once(method, make_url(base_, *path, {}), &json_body, wants_body<T>());
    if (!response) return std::move(response).error();
    return finish<T>(*response);
  }

  // A request without a body (DELETE).
  template <class T>
  ApiResult<T> send(std::string_view method, const PathText& path) const {
    if (!path) return path.error();
    auto response = send_once(method, make_url(base_, *path, {}), nullptr, wants_body<T>());
    if (!response) return std::move(response).error();
    return finish<T>(*response);
  }

  // A GET whose 2xx body is plain text (malformed UTF-8 replaced).
  ApiResult<std::string> get_text(const PathText& path) const;
  // A GET whose 2xx body goes to `sink` as it arrives; true when the sink
  // stopped it before its end. A failure before any of the body reached the
  // sink is retried like any GET; one after it is not.
  ApiResult<bool> get_streamed(const PathText& path, BodySink& sink) const;

  ApiResult<HttpResponse> send_with_retries(const std::string& url, bool wants_body = true,
                                            BodySink* sink = nullptr) const;
  ApiResult<HttpResponse> send_once(std::string_view method, const std::string& url, const std::string* json_body,
                                    bool wants_body = true) const;
  ApiError map_status(const HttpResponse& response) const;

  template <class T>
  static ApiResult<T> decode_body(std::string_view body);

 private:
  ApiClient(std::string base, std::shared_ptr<const PlatformTransport> http, std::string authorization)
      : base_(std::move(base)), http_(std::move(http)), authorization_(std::move(authorization)) {}

  template <class T>
  static constexpr bool wants_body() {
    return !std::is_same_v<T, NoBody>;
  }

  template <class T>
  ApiResult<T> finish(const HttpResponse& response) const {
    if (response.status < 200 || response.status > 299) return map_status(response);
    json::ScopedRenderPolicy policy(context_.policy);
    if constexpr (std::is_same_v<T, NoBody>) {
      // The body is not read at all, so a broken one does not matter.
      return NoBody{};
    } else {
      if (response.body_error) return ApiError::network(*response.body_error);
      return decode_body<T>(response.body);
    }
  }

  template <class T>
  static ApiResult<T> decode_text(std::string_view text) {
    // Most answers are what their record expects: read them straight from
    // the text. Anything else takes the long way, which words the fault.
    if (auto fast = json::read<T>(text)) return std::move(*fast);
    return decode_text_slowly<T>(text);
  }

  // Rare, and optimised for size (cold): the compiler then spends its time
  // on the fast path above, not on the decoders that only this one uses.
  template <class T>
  [[gnu::cold]] static ApiResult<T> decode_text_slowly(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return ApiError::json(parsed.error().message);
    auto decoded = json::decode<T>(*parsed);
    if (!decoded) return ApiError::json(decoded.error().text());
    return std::move(*decoded);
  }

  std::string base_;
  std::shared_ptr<const PlatformTransport> http_;
  std::string authorization_;  // "Bearer <token>", or empty to send none
  const Cancellation* cancel_ = nullptr;
  CallNotes* notes_ = nullptr;
  const ProgressFn* progress_ = nullptr;
  CallContext context_;
  void note(const Result<HttpResponse, HttpFailure>& response) const;
};

// An empty body reads as null; a body that is just null (blanks around it
// allowed) falls back to an empty list, then an empty object, so list answers
// become [] and all-optional records {}.
template <class T>
ApiResult<T> ApiClient::decode_body(std::string_view body) {
  if (body.empty()) return decode_text<T>("null");
  if (json::trim_unicode(body) == "null") {
    if (auto as_null = decode_text<T>("null")) return as_null;
    if (auto as_list = decode_text<T>("[]")) return as_list;
    return decode_text<T>("{}");
  }
  return decode_text<T>(body);
}

}  // namespace qel::api
