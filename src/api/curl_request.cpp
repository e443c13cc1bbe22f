#include "api/curl_request.hpp"

#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

namespace qel::api {
namespace {

using State = CurlRequest::State;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool printable_header_value(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return false;
  }
  return true;
}

bool header_name_is(std::string_view name, std::string_view lower_case) {
  if (name.size() != lower_case.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != lower_case[i]) return false;
  }
  return true;
}

bool is_final(const State& t);

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<State*>(user);
  std::string_view piece(data, size * count);
  t.received += piece.size();
  if (t.request->progress && is_final(t)) (*t.request->progress)(t.received, t.content_length);
  BodySink* sink = t.request->sink;
  if (sink && t.status >= 200 && t.status <= 299 && is_final(t)) {
    if (!std::exchange(t.response.streamed, true)) sink->begin(t.content_length);
    if (!sink->take(piece)) {
      t.response.stopped_by_sink = true;
      return 0;  // ends the transfer with a write error, which is no error here
    }
    return piece.size();
  }
  t.response.body.append(piece);
  return piece.size();
}

// Room for a body of the announced length, so that a large answer is not
// copied each time it outgrows its buffer (and held twice while it is).
// The length is only a hint, and one beyond reason is not taken at its word.
// A streamed body needs no room at all.
void reserve_body(State& t, std::string_view length) {
  constexpr std::size_t kMaxReserve = std::size_t{64} << 20;
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (error != std::errc() || end != length.data() + length.size()) return;
  t.content_length = n;
  if (!t.request->sink && n <= kMaxReserve) t.response.body.reserve(static_cast<std::size_t>(n));
}

// A final answer is one libcurl will not follow: anything but a redirect
// with a Location to go to, and for a write (which follows none) anything.
bool is_final(const State& t) {
  bool redirect = t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
  bool follows = t.request->method == "GET";
  return t.status >= 200 && !(redirect && t.location && follows);
}

// The body of a 401 is never shown, and some callers have no use for a
// successful answer's body either.
bool body_unwanted(const State& t) {
  if (t.status == 401) return true;
  return !t.request->wants_body && t.status >= 200 && t.status <= 299;
}

// Keeps the status and trace id of the last answer seen, and ends the
// transfer at the end of the headers when nobody will read the body.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<State*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    t.answered = true;
    t.response.trace_id.reset();
    t.location = false;
    t.status = 0;
    t.content_length.reset();
    t.received = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, t.status);
    }
    return size * count;
  }
  if (trim(line).empty()) {
    if (is_final(t) && body_unwanted(t)) {
      t.stopped_after_headers = true;
      return 0;  // ends the transfer; the connection is closed, not reused
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view name = line.substr(0, colon);
  if (header_name_is(name, "location")) t.location = true;
  if (header_name_is(name, "content-length")) reserve_body(t, trim(line.substr(colon + 1)));
  if (header_name_is(name, "x-trace-id")) {
    std::string_view value = trim(line.substr(colon + 1));
    if (printable_header_value(value)) {
      t.response.trace_id = std::string(value);
    } else {
      t.response.trace_id.reset();
    }
  }
  return size * count;
}

// Runs before each request goes on the wire, on a new or a reused
// connection. A second send with no answer in between is libcurl retrying on
// its own after a reused connection died: refuse it.
int before_send(void* user, char*, char*, int, int) {
  auto& t = *static_cast<State*>(user);
  if (t.request->cancel && t.request->cancel->cancelled()) return CURL_PREREQFUNC_ABORT;
  if (t.sends > 0 && !t.answered) {
    t.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++t.sends;
  t.answered = false;
  return CURL_PREREQFUNC_OK;
}

}  // namespace

CurlRequest::CurlRequest(const CurlLibrary& curl, CURL* easy, const HttpRequest& request, CURLSH* share)
    : curl_(curl), easy_(easy), url_(request.url), method_(request.method) {
  state_.request = &request;
  set_headers();
  CURL* h = easy_;
  curl.easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl.easy_setopt(h, CURLOPT_SHARE, share);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &state_);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &state_);
  curl.easy_setopt(h, CURLOPT_PREREQFUNCTION, before_send);
  curl.easy_setopt(h, CURLOPT_PREREQDATA, &state_);
  // A read follows redirects like a browser would (at most 10); libcurl
  // never carries our authorization header to another host, and from an
  // https platform a redirect may only lead to https. A write never follows
  // one: a 307 or 308 would send its body again to wherever the answer
  // points, so the 3xx is the answer.
  bool https = url_.starts_with("https://");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, method_ == "GET" ? 1L : 0L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  set_method();
}

CurlRequest::~CurlRequest() { curl_.slist_free_all(headers_); }

void CurlRequest::set_headers() {
  const HttpRequest& request = *state_.request;
  curl_slist* headers = nullptr;
  headers = curl_.slist_append(headers, "accept: application/vnd.qel.api+json");
  if (!request.authorization.empty()) {
    headers = curl_.slist_append(headers, ("authorization: " + std::string(request.authorization)).c_str());
  }
  if (request.json_body) headers = curl_.slist_append(headers, "content-type: application/json");
  if (!request.traceparent.empty()) {
    headers = curl_.slist_append(headers, ("traceparent: " + std::string(request.traceparent)).c_str());
  }
  headers = curl_.slist_append(headers, "Expect:");  // send bodies at once, never wait for 100-continue
  headers_ = headers;
}

void CurlRequest::set_method() {
  CURL* h = easy_;
  if (method_ != "GET") {
    // A write goes out on a new connection: a pooled one that the platform
    // closes just as the request leaves would fail it for nothing (a second
    // send is refused, see before_send), while a new connection cannot have
    // been given up as idle.
    curl_.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (method_ == "GET") {
    curl_.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method_ == "POST") {
    curl_.easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }
  if (const std::string* body = state_.request->json_body) {
    curl_.easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
}

void CurlRequest::keep_connections(const ConnectionPolicy& policy) {
  // The loop's connection cache keeps connections for the policy's idle
  // lifetime (checked when one would be reused, and all of them closed
  // once the whole cache sat unused that long); with no idle connections
  // allowed, none is kept.
  curl_.easy_setopt(easy_, CURLOPT_MAXAGE_CONN, static_cast<long>(policy.idle_lifetime.count()));
  if (policy.max_idle == 0) curl_.easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
}

Result<HttpResponse, HttpFailure> CurlRequest::finish(const TransferLoop::Outcome& outcome, AnswerCounts& answers) {
  const HttpRequest& request = *state_.request;
  CURLcode code = outcome.code;
  if (outcome.cancelled || (code == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->cancelled())) {
    long begun = 0;
    curl_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &begun);
    return HttpFailure{"the call was cancelled", false, true, state_.sends > 0, static_cast<std::uint16_t>(begun)};
  }
  if (outcome.multi_failed) {
    answers.count(0);
    return HttpFailure{"the transfer failed inside libcurl", false};
  }
  if (state_.resend_refused) {
    answers.count(0);
    return HttpFailure{std::string(curl_.easy_strerror(CURLE_GOT_NOTHING)) +
                       ": the connection closed before any answer arrived"};
  }
  long status = 0;
  curl_.easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse& response = state_.response;
  response.status = static_cast<std::uint16_t>(status);
  answers.count(static_cast<int>(status));
  if (response.stopped_by_sink) return std::move(response);
  if (state_.stopped_after_headers) {
    response.body.clear();
    return std::move(response);
  }
  if (code != CURLE_OK) {
    std::string message = curl_.easy_strerror(code);
    if (error_buffer_[0] != '\0') message += std::string(": ") + error_buffer_;
    // An answer whose status line and headers arrived is an answer, even if
    // its body then broke off: the caller decides what a lost body means.
    if (status > 0 && code != CURLE_TOO_MANY_REDIRECTS) {
      response.body_error = std::move(message);
      return std::move(response);
    }
    bool invalid = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
    return HttpFailure{std::move(message), invalid, false, state_.sends > 0};
  }
  return std::move(response);
}

}  // namespace qel::api
