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
// asked for as Body<Record>: its text as the platform sent it, which the
// tool that shows it checks against the record and writes out in one pass
// (json::render_answer), in the call's policy.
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
#include "json/untrusted_text.hpp"

namespace qel::api {

// An answer whose body is deliberately not decoded.
struct NoBody {};

// A 2xx answer's body, unread, of an answer whose record is T.
template <class T>
struct Body {
  std::string text;
};
template <class T>
inline constexpr bool is_body = false;
template <class T>
inline constexpr bool is_body<Body<T>> = true;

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

// The platform itself: its address, the transport to it (HttpClient, libcurl)
// and the start-up token. Built once at start, shared by every call and
// never changed; all that differs between calls is their CallContext.
class Platform {
 public:
  static ApiResult<Platform> create(std::string_view domain, std::string_view token, ConnectionPolicy connections = {});
  // The platform at `domain` reached through `transport` (tests hand in one
  // of their own).
  static ApiResult<Platform> over(std::string_view domain, std::string_view token,
                                  std::shared_ptr<const PlatformTransport> transport);

  // The Authorization header value for `token` ("Bearer <token>"; empty for
  // no token), or an error when the token cannot be a header value.
  static ApiResult<std::string> authorization_for(std::string_view token);

  const std::string& base() const { return base_; }
  const PlatformTransport& http() const { return *http_; }
  // The start-up token's header value; empty sends none.
  const std::string& authorization() const { return authorization_; }
  // The platform's answers so far, by status class (see HttpClient).
  std::array<std::uint64_t, 6> answer_counts() const { return http_->answer_counts(); }
  // Certificate rotation: see HttpClient::reload_trust_store.
  void reload_trust_store() const { http_->reload_trust_store(); }

 private:
  Platform(std::string base, std::shared_ptr<const PlatformTransport> http, std::string authorization)
      : base_(std::move(base)), http_(std::move(http)), authorization_(std::move(authorization)) {}
  std::string base_;
  std::shared_ptr<const PlatformTransport> http_;
  std::string authorization_;
};

// What one call brings to its platform requests besides the platform. Each
// member is optional, and whatever it points to outlives the call. A
// transport fills in its part and the protocol core adds its own, on a copy
// of the whole: nothing is left behind on the way.
struct CallContext {
  // A caller with a token of its own (an HTTP request's bearer token): its
  // header value (Platform::authorization_for). Nothing uses the start-up token.
  std::optional<std::string> authorization;
  const Cancellation* cancel = nullptr;  // stops the call's requests early
  const ProgressFn* progress = nullptr;  // told how answers' bodies arrive
  CallNotes* notes = nullptr;            // hears what the requests learn about the call
  CallRecord* record = nullptr;          // the last request's status and trace id, for the audit trail
  std::string_view traceparent;          // a checked W3C traceparent passed on to the platform
};

// The platform as one call sees it: endpoint functions take this.
class ApiClient {
 public:
  explicit ApiClient(const Platform& platform, CallContext context = {})
      : platform_(&platform), context_(std::move(context)) {}

  const Platform& platform() const { return *platform_; }
  const CallContext& context() const { return context_; }
  // The first 12 hex digits of the SHA-256 of the token, naming the caller
  // in the audit trail without the token; "none" without a token.
  std::string caller_fingerprint() const;

  // What stops this client's calls early, if anything: for a caller that
  // waits on something of its own during a call.
  const Cancellation* cancellation() const { return context_.cancel; }

  const std::string& base() const { return platform_->base(); }

  template <class... Values>
  PathText path(std::string_view tmpl, const Values&... values) const {
    return fill_path(tmpl, {path_value(values)...});
  }

  template <class T>
  ApiResult<T> get(const PathText& path, std::string_view query = {}) const {
    if (!path) return path.error();
    auto response = send_with_retries(make_url(base(), *path, query), wants_body<T>());
    if (!response) return std::move(response).error();
    return finish<T>(*response);
  }

  // POST, PUT or PATCH with a JSON body record.
  template <class T, class Payload>
  ApiResult<T> send(std::string_view method, const PathText& path, const Payload& body) const {
    if (!path) return path.error();
    std::string json_body = json::encode(body);
    auto response = send_once(method, make_url(base(), *path, {}), &json_body, wants_body<T>());
    if (!response) return std::move(response).error();
    return finish<T>(*response);
  }

  // A request without a body (DELETE).
  template <class T>
  ApiResult<T> send(std::string_view method, const PathText& path) const {
    if (!path) return path.error();
    auto response = send_once(method, make_url(base(), *path, {}), nullptr, wants_body<T>());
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
  template <class T>
  static constexpr bool wants_body() {
    return !std::is_same_v<T, NoBody>;
  }

  template <class T>
  ApiResult<T> finish(HttpResponse& response) const {
    if (response.status < 200 || response.status > 299) return map_status(response);
    if constexpr (std::is_same_v<T, NoBody>) {
      // The body is not read at all, so a broken one does not matter.
      return NoBody{};
    } else {
      if (response.body_error) return ApiError::network(*response.body_error);
      if constexpr (is_body<T>) {
        return T{std::move(response.body)};
      } else {
        return decode_body<T>(response.body);
      }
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

  // "Bearer <token>" of the call's caller, or empty to send none.
  std::string_view authorization() const {
    return context_.authorization ? std::string_view(*context_.authorization) : platform_->authorization();
  }
  void note(const Result<HttpResponse, HttpFailure>& response) const;

  const Platform* platform_;
  CallContext context_;
};

// A bare null or empty body: see json::with_null_fallbacks.
template <class T>
ApiResult<T> ApiClient::decode_body(std::string_view body) {
  return json::with_null_fallbacks(body, [](std::string_view text) { return decode_text<T>(text); });
}

}  // namespace qel::api
