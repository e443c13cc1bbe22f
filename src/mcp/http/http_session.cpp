// One HTTP connection: reads requests one after another, answers the
// operator's endpoints, checks and serves POST /mcp, and cancels a running
// tool call when the client goes away.
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "api/cancellation.hpp"
#include "core/command_line.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/repo_scope.hpp"
#include "json/write.hpp"
#include "mcp/http/request_checks.hpp"
#include "mcp/http/server_state.hpp"
#include "tools/selection.hpp"

namespace qel::mcp::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

namespace {

// Caps the request line plus headers at 16 * 1024 = 16384 bytes; a larger block fails with
// header_limit, which on_header answers with 431.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr const char* kEndpoint = "/mcp";

// A JSON-RPC error for a request refused before it had an id to answer.
std::string error_without_id(int code, std::string_view message) {
  // No id member at all, unlike error_line. The message goes through json::write_string, so for
  // code 7 and message Bad the result is {"jsonrpc":"2.0","error":{"code":7,"message":"Bad"}}.
  std::string out = R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":)";
  json::write_string(out, message);
  out += "}}";
  return out;
}

// A missing header and an empty one both read as "", so optional_header is used wherever that
// difference matters (origin, authorization, the X-MCP-* headers).
std::string header(const Request& req, std::string_view name) {
  auto it = req.find(beast::string_view(name.data(), name.size()));
  return it == req.end() ? std::string() : std::string(it->value());
}

// At most `limit` bytes of `text`, control characters and blanks shown as '?'.
std::string printable(std::string_view text, std::size_t limit) {
  // substr clamps the limit to the text's length, so short text stays whole; "a\nb c" becomes
  // "a?b?c", while bytes of 0x80 and above pass unchanged.
  std::string out(text.substr(0, limit));
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

std::optional<std::string> optional_header(const Request& req, std::string_view name) {
  auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

}  // namespace

// Each async handler captures shared_from_this, so a session lives exactly as long as one of its
// operations is pending; once close() ends the last one, the object is destroyed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerState& state, asio::ip::tcp::socket socket) : state_(state), stream_(std::move(socket)) {
    state_.metrics.open_connections.fetch_add(1);
  }

  // By now the registry's weak_ptr for this session has expired, so drain_sessions skips the entry
  // even before this erase removes it.
  ~Session() {
    state_.metrics.open_connections.fetch_sub(1);
    std::lock_guard lock(state_.sessions_mutex);
    state_.sessions.erase(this);
  }

  // Registration happens here rather than in the constructor because weak_from_this needs a
  // shared_ptr that already owns the object; reading starts on the stream's executor.
  void start() {
    {
      std::lock_guard lock(state_.sessions_mutex);
      state_.sessions.emplace(this, weak_from_this());
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  asio::any_io_executor executor() { return stream_.get_executor(); }

  // Runs on the connection's strand: close now unless a request is under
  // way; a running call is cancelled only when `cancel_calls` is set.
  void drain(bool cancel_calls) {
    // An idle connection is only waiting for headers, so closing it loses nothing. A busy one is
    // left to answer; send sees draining and turns off keep-alive, so it closes after that
    // response.
    if (!busy_) {
      close();
    } else if (cancel_calls && cancel_) {
      cancel_->cancel();
    }
  }

 private:
  // ---- reading ------------------------------------------------------------

  void read_header() {
    // A fresh parser for each request, because a parser holds one message; limits are set before
    // any byte is read.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(state_.options.max_body_bytes);
    stream_.expires_after(state_.options.client_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    // On header or size errors begin_request has not yet run; refuse_early starts the request
    // bookkeeping itself.
    if (ec == bhttp::error::header_limit) return refuse_early(431, "request header fields too large");
    // The parser refuses a Content-Length over the limit with the headers.
    if (ec == bhttp::error::body_limit) return refuse_early(413, "request body too large");
    if (ec) return close();  // end of stream, time-out, reset or garbage
    // Marks the request busy before any check, so every refusal below is counted and timed by
    // send.
    begin_request();
    const Request& req = parser_->get();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));

    // Operator endpoints come before the draining check, so /readyz can still report draining with
    // 503.
    if (path == "/healthz" || path == "/readyz" || path == "/metrics") return serve_operator_endpoint(path);
    if (path != kEndpoint) return refuse_early(404, "not found");
    if (state_.draining.load()) return refuse_early(503, "Service unavailable: the server is shutting down");

    // Protection against DNS rebinding: a page on an attacker's name that
    // resolves to 127.0.0.1 still sends its own Host and Origin.
    if (state_.loopback && !host_allowed(header(req, "host"), state_.options.allowed_hosts)) {
      return refuse_early(403, "Forbidden: the Host header must name this machine");
    }
    // A request without Origin, as non-browser clients send, passes. An allowed origin is
    // remembered so add_cors echoes it on every response to this request.
    if (auto origin = optional_header(req, "origin")) {
      if (!origin_allowed(*origin, state_.loopback, state_.options.allowed_origins)) {
        return refuse_early(403, "Forbidden: origin not allowed");
      }
      allowed_origin_ = *origin;
    }
    // The preflight is answered before the method, size, content-type and token checks, because
    // browsers send OPTIONS without credentials.
    if (req.method() == bhttp::verb::options) return answer_preflight();
    if (req.method() != bhttp::verb::post) return refuse_early(405, "Method not allowed: use POST");
    // Only a declared Content-Length can be checked here; a chunked body is bounded by the
    // parser's body_limit while read_body runs.
    if (parser_->content_length() && *parser_->content_length() > state_.options.max_body_bytes) {
      return refuse_early(413, "request body too large");
    }
    if (!is_json_content_type(header(req, "content-type"))) {
      return refuse_early(415, "Unsupported Media Type: the body must be application/json");
    }
    // authorize has already sent its 401.
    if (!authorize()) return;
    // A client sending Expect: 100-continue waits for this interim response before sending the
    // body; cont is captured so it lives until the write completes.
    if (beast::iequals(header(req, "expect"), "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, req.version());
      stream_.expires_after(state_.options.client_timeout);
      return bhttp::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
    }
    read_body();
  }

  // Reads the rest of the same message into the same parser; an oversized body surfaces in on_body
  // as body_limit.
  void read_body() {
    stream_.expires_after(state_.options.client_timeout);
    bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::body_limit) return refuse_early(413, "request body too large");
    if (ec) return close();
    serve_mcp();
  }

  // The caller's token, or the start-up token when the operator allows it.
  bool authorize() {
    const Request& req = parser_->get();
    auto given = optional_header(req, "authorization");
    std::optional<std::string> token;
    // Authorization present but not a Bearer token fails with invalid_request; absent, it fails
    // unless local_token is set, and then token stays empty and for_request receives nullopt.
    if (given) {
      token = bearer_token(*given);
      if (!token) {
        refuse_early(401, "Unauthorized: expected Authorization: Bearer <token>", R"(Bearer error="invalid_request")");
        return false;
      }
    } else if (!state_.options.local_token) {
      refuse_early(401, "Unauthorized: send the platform token as Authorization: Bearer <token>", "Bearer");
      return false;
    }
    // A new Cancellation per request, given to the client by raw pointer; cancel_ keeps it alive
    // while drain or watch_for_disconnect may cancel through it.
    cancel_ = std::make_shared<api::Cancellation>();
    auto api = state_.api.for_request(token ? std::optional<std::string_view>(*token) : std::nullopt, cancel_.get());
    if (!api) {
      refuse_early(401, "Unauthorized: the token cannot be sent as a header", R"(Bearer error="invalid_token")");
      return false;
    }
    api_.emplace(std::move(*api));
    return true;
  }

  // ---- MCP ----------------------------------------------------------------

  void serve_mcp() {
    const Request& req = parser_->get();
    const std::string& body = req.body();
    auto message = parse_message(body);
    // An unparsable body has no id to answer, so the error has none.
    if (!message) return respond(400, error_without_id(kParseError, "Parse error"), "rpc_error");
    // Method and tool name are recorded before any validation, so log lines and metrics of refused
    // requests still carry them; the name is taken only when it is a string.
    mcp_method_ = message->method;
    if (message->method == "tools/call") {
      if (const json::Value* name = message->param("name"); name && name->is_string()) tool_ = name->get<std::string>();
    }

    // A nonzero status from judge_request refuses the request. The id is already JSON text, and
    // notifications and responses are answered with id null.
    Verdict verdict = judge_request(
        {optional_header(req, "mcp-protocol-version"), optional_header(req, "mcp-method"), optional_header(req, "mcp-name")},
        *message);
    if (verdict.status) {
      std::string id = message->kind == Message::Kind::Request ? message->id : "null";
      return respond(verdict.status, error_line(id, verdict.code, verdict.message, verdict.data_json), "rpc_error");
    }

    // The caller may narrow the operator's tool selection for this request.
    std::optional<tools::Selection> narrowed;
    std::string refusal;
    // Malformed X-MCP-* headers set refusal inside requested_tools and return nothing; a
    // well-formed request that select_tools rejects sets refusal from its error.
    if (auto request = requested_tools(req, refusal)) {
      auto selection = tools::select_tools(*request);
      if (selection) {
        narrowed = *selection;
      } else {
        refusal = selection.error();
      }
    }
    // ... and the operator's repository scope (never widened: see RepoScope).
    std::optional<core::RepoScope> repos;
    // Skipped once a refusal exists, so the first error found is the one reported.
    if (auto v = optional_header(req, "x-qel-repos"); v && refusal.empty()) {
      auto scope = core::RepoScope::parse(*v);
      if (scope) {
        repos = std::move(*scope);
      } else {
        refusal = "X-QEL-Repos: " + scope.error();
      }
    }
    if (!refusal.empty()) {
      std::string id = message->kind == Message::Kind::Request ? message->id : "null";
      return respond(400, error_line(id, kInvalidParams, refusal), "rpc_error");
    }
    std::string traceparent = optional_header(req, "traceparent").value_or("");

    // Each HTTP request gets a new connection state marked initialized, so a handshake-era request
    // is served as if initialize had already happened, and nothing carries over between requests.
    LegacyConnection stateless{.initialized = true};
    Step step = state_.protocol.handle({.message = &*message,
                                        .raw = body,
                                        .modern_by_transport = verdict.modern,
                                        .narrowed_tools = narrowed ? &*narrowed : nullptr,
                                        .narrowed_repos = repos ? &*repos : nullptr,
                                        .traceparent = traceparent},
                                       stateless);
    switch (step.kind) {
      case Step::Kind::Answer: return respond(status_of(step.answer), std::move(step.answer.line), outcome_of(step.answer));
      case Step::Kind::Run: return start_call(std::move(step));
      case Step::Kind::Ignore:
      case Step::Kind::Cancel:  // over HTTP a call is cancelled by closing its connection
        // Answered 202 with an empty body, for which make_response sets no Content-Type.
        return respond(202, {}, "accepted");
      // The failure goes out without an id, as an internal error with HTTP 500.
      case Step::Kind::Fail: return respond(500, error_without_id(kInternalError, step.failure), "rpc_error");
    }
  }

  // The X-MCP-* headers of a request, or nothing when it has none (or when
  // one is malformed: `refusal` then says why).
  static std::optional<tools::SelectionRequest> requested_tools(const Request& req, std::string& refusal) {
    // any records whether at least one X-MCP-* header was present; only then is the operator's
    // selection narrowed.
    tools::SelectionRequest request;
    bool any = false;
    if (auto v = optional_header(req, "x-mcp-toolsets")) {
      request.toolsets = core::split_list(*v);
      if (request.toolsets.empty()) request.toolsets.push_back("none");  // an empty list names no family
      any = true;
    }
    if (auto v = optional_header(req, "x-mcp-tools")) {
      request.tools = core::split_list(*v);
      any = true;
    }
    if (auto v = optional_header(req, "x-mcp-exclude-tools")) {
      request.exclude = core::split_list(*v);
      any = true;
    }
    if (auto v = optional_header(req, "x-mcp-readonly")) {
      std::string flag = *v;
      // Lowercased so TRUE and Yes are accepted; "Off" is refused as "X-MCP-Readonly: expected
      // true or false, got 'Off'", quoting the original text.
      for (char& c : flag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (flag == "true" || flag == "1" || flag == "yes") {
        request.read_only = true;
      } else if (flag != "false" && flag != "0" && flag != "no") {
        refusal = "X-MCP-Readonly: expected true or false, got '" + *v + "'";
        return std::nullopt;
      }
      any = true;
    }
    if (!any) return std::nullopt;
    return request;
  }

  // Only the stateless revision maps errors to HTTP statuses: a bad envelope gives 400 and an
  // unknown method 404. In the handshake era every JSON-RPC answer goes out as 200, with any error
  // in the body.
  static int status_of(const Answer& answer) {
    if (answer.era == Era::Modern && answer.bad_envelope) return 400;
    if (answer.era == Era::Modern && answer.error_code == kMethodNotFound) return 404;
    return 200;
  }

  // A nonzero error code outranks tool_failed, so a JSON-RPC error is always labelled rpc_error.
  static const char* outcome_of(const Answer& answer) {
    if (answer.error_code) return "rpc_error";
    return answer.tool_failed ? "tool_error" : "ok";
  }

  void start_call(Step step) {
    // Paired with the decrement in finish_call; in_call_ tells the disconnect watch that a call is
    // still running.
    state_.metrics.calls_in_flight.fetch_add(1);
    in_call_ = true;
    stream_.expires_never();  // the platform takes what it takes; the client may cancel by leaving
    watch_for_disconnect();
    // The worker gets its own copy of the request's client. The answer is posted back to the
    // stream's executor, so finish_call reads and writes session state there, not on the worker
    // thread.
    state_.workers.submit([self = shared_from_this(), run = std::move(step.run), api = *api_]() mutable {
      Answer answer = run(api);
      asio::post(self->stream_.get_executor(),
                 [self, answer = std::move(answer)]() mutable { self->finish_call(std::move(answer)); });
    });
  }

  void finish_call(Answer answer) {
    // fetch_sub returns the previous count, so 1 means this was the last call in flight.
    bool last = state_.metrics.calls_in_flight.fetch_sub(1) == 1;
    core::call_ended(answer.line.size(), last);
    in_call_ = false;
    beast::error_code ignored;
    // The pending wait ends with an error, and in_call_ is already false, so the watch handler
    // returns without acting.
    stream_.socket().cancel(ignored);  // ends the disconnect watch
    // The client is gone, so no response is written; the call is logged and counted with status
    // 499 and the socket is closed.
    if (client_left_) {
      log_request(499, "cancelled");
      state_.metrics.request_done(mcp_method_, tool_, "cancelled", 499, seconds_since_start());
      return close();
    }
    respond(200, std::move(answer.line), outcome_of(answer));
  }

  // A client that closes its connection cancels its call. Bytes from the
  // client (its next request, sent early) end the watch without cancelling.
  void watch_for_disconnect() {
    // The wait wakes on readable data or a close. A one-byte peek leaves any data in the socket
    // for the next read_header: n > 0 is data, n == 0 an orderly close, and EAGAIN, EWOULDBLOCK or
    // EINTR re-arm the wait; any other error counts as the client leaving.
    stream_.socket().async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->in_call_) return;
      char byte;
      ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_for_disconnect();
      self->client_left_ = true;
      if (self->cancel_) self->cancel_->cancel();
    });
  }

  // ---- the operator's endpoints -------------------------------------------

  void serve_operator_endpoint(std::string_view path) {
    const Request& req = parser_->get();
    // Operator endpoints accept only GET and HEAD; anything else gets 405, with the Allow header
    // set by refuse_early.
    if (req.method() != bhttp::verb::get && req.method() != bhttp::verb::head) {
      return refuse_early(405, "Method not allowed: use GET");
    }
    // Read once, so readiness and the metrics page agree. /healthz stays 200 while draining;
    // /readyz switches to 503.
    bool ready = !state_.draining.load();
    if (path == "/healthz") return respond_plain(200, "ok\n", "text/plain; charset=utf-8");
    if (path == "/readyz") {
      return respond_plain(ready ? 200 : 503, ready ? "ready\n" : "draining\n", "text/plain; charset=utf-8");
    }
    respond_plain(200, state_.metrics.render(state_.api.platform_answer_counts(), ready),
                  "text/plain; version=0.0.4; charset=utf-8");
  }

  void answer_preflight() {
    // The Access-Control-* permissions are added only for an allowed origin; max-age lets a
    // browser reuse the preflight for 600 seconds. An unread OPTIONS body forces the connection
    // closed.
    auto res = std::make_shared<Response>(bhttp::status::no_content, parser_->get().version());
    res->set(bhttp::field::allow, "POST, OPTIONS");
    add_cors(*res);
    if (!allowed_origin_.empty()) {
      res->set(bhttp::field::access_control_allow_methods, "POST, OPTIONS");
      res->set(bhttp::field::access_control_allow_headers,
               "Authorization, Content-Type, Accept, MCP-Protocol-Version, Mcp-Method, Mcp-Name, X-MCP-Toolsets, "
               "X-MCP-Tools, X-MCP-Exclude-Tools, X-MCP-Readonly, X-QEL-Repos, traceparent");
      res->set(bhttp::field::access_control_max_age, "600");
    }
    send(std::move(res), "preflight", !parser_->is_done());
  }

  // ---- answering -----------------------------------------------------------

  // Refused at the header stage: the body (if any) is not read, so the
  // connection cannot carry another request.
  void refuse_early(int status, std::string_view message, std::string_view www_authenticate = {}) {
    if (!busy_) begin_request();
    // 404 is plain text; every other refusal is a JSON-RPC Invalid Request error, whatever the
    // HTTP status.
    auto res = make_response(status, status == 404 ? std::string("not found\n") : error_without_id(kInvalidRequest, message),
                             status == 404 ? "text/plain; charset=utf-8" : "application/json");
    if (!www_authenticate.empty()) {
      res->set(bhttp::field::www_authenticate, beast::string_view(www_authenticate.data(), www_authenticate.size()));
    }
    if (status == 405) res->set(bhttp::field::allow, "POST, OPTIONS");
    if (status == 503) res->set(bhttp::field::retry_after, "1");
    // Always closes, because the body was never read and its bytes would be taken for the next
    // request.
    send(std::move(res), "http_error", true);
  }

  void respond(int status, std::string body, const char* outcome) {
    auto res = make_response(status, std::move(body), "application/json");
    // The body has been read in full, so the connection may stay open if keep-alive allows.
    send(std::move(res), outcome, false);
  }

  void respond_plain(int status, std::string body, const char* content_type) {
    // nullptr as the outcome sends operator endpoints to the plain HTTP-status metric rather than
    // the MCP one.
    send(make_response(status, std::move(body), content_type), nullptr, !parser_->is_done());
  }

  std::shared_ptr<Response> make_response(int status, std::string body, const char* content_type) {
    // The response takes the request's HTTP version; an empty body gets no Content-Type, and
    // prepare_payload sets Content-Length.
    auto res = std::make_shared<Response>(static_cast<bhttp::status>(status), parser_->get().version());
    if (!body.empty()) {
      res->set(bhttp::field::content_type, content_type);
      res->body() = std::move(body);
    }
    add_cors(*res);
    res->prepare_payload();
    return res;
  }

  void add_cors(Response& res) const {
    if (allowed_origin_.empty()) return;  // no CORS headers unless the origin is allowed
    res.set(bhttp::field::access_control_allow_origin, allowed_origin_);
    // Vary: Origin because the allowed-origin header changes with the request's Origin.
    res.set(bhttp::field::vary, "Origin");
  }

  // `outcome` labels an MCP request in the metrics (nullptr for the
  // operator's endpoints); `must_close` when the connection cannot go on.
  void send(std::shared_ptr<Response> res, const char* outcome, bool must_close) {
    // Keep-alive ends if the client asked, the caller says the connection cannot go on, or the
    // server is draining; during a drain each connection closes after its current response.
    bool keep_alive = parser_->get().keep_alive() && !must_close && !state_.draining.load();
    res->keep_alive(keep_alive);
    int status = res->result_int();
    log_request(status, outcome);
    if (outcome) {
      state_.metrics.request_done(mcp_method_, tool_, outcome, status, seconds_since_start());
    } else {
      state_.metrics.http_status(status);
    }
    stream_.expires_after(state_.options.client_timeout);
    // res is captured so the message outlives the write. The next read_header reuses buffer_, so
    // bytes the client already sent are parsed as the next request.
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
      self->end_request();
      if (ec || !keep_alive) return self->close();
      self->read_header();
    });
  }

  // One line per request. The path goes without its query (where a careless
  // client might put a secret), and the names taken from the body are cut
  // short and stripped of control characters, so no body can forge lines.
  void log_request(int status, const char* outcome) {
    const Request& req = parser_->get();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view method(req.method_string().data(), req.method_string().size());
    // Method cut to 20 bytes, path to 200, elapsed time in milliseconds with one decimal, for
    // example "POST /mcp 200 12.3ms mcp_method=tools/call tool=x outcome=ok".
    std::string line = fmt::format("{} {} {} {:.1f}ms", printable(method, 20),
                                   printable(target.substr(0, target.find('?')), 200), status,
                                   seconds_since_start() * 1000.0);
    if (!mcp_method_.empty()) line += " mcp_method=" + printable(mcp_method_, 100);
    if (!tool_.empty()) line += " tool=" + printable(tool_, 100);
    if (outcome) line += std::string(" outcome=") + outcome;
    log::info("qelkit_mcp::http", line);
  }

  // ---- request bookkeeping -------------------------------------------------

  void begin_request() {
    // One session serves many keep-alive requests in turn, so every per-request field is reset
    // here; the shared busy_requests counter rises once per request.
    busy_ = true;
    started_ = Clock::now();
    state_.busy_requests.fetch_add(1);
    mcp_method_.clear();
    tool_.clear();
    allowed_origin_.clear();
    client_left_ = false;
    cancel_.reset();
    api_.reset();
  }

  void end_request() {
    // Guarded by busy_, so a request is uncounted once even though both send's completion and
    // close call this.
    if (!busy_) return;
    busy_ = false;
    state_.busy_requests.fetch_sub(1);
  }

  double seconds_since_start() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  // Errors are ignored: the socket may already be closed. Closing ends pending operations, whose
  // handlers then release their hold on the session.
  void close() {
    end_request();
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  ServerState& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  // Optional so each request can construct a fresh parser in place.
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;

  // The request under way.
  bool busy_ = false;
  Clock::time_point started_;
  std::string mcp_method_, tool_, allowed_origin_;
  std::shared_ptr<api::Cancellation> cancel_;
  std::optional<api::ApiClient> api_;
  // True only between start_call and finish_call; the disconnect watch acts only while it is set.
  bool in_call_ = false;
  bool client_left_ = false;
};

void start_session(ServerState& state, asio::ip::tcp::socket socket) {
  // The temporary shared_ptr dies at the end of this statement; the handler posted by start()
  // keeps the session alive.
  std::make_shared<Session>(state, std::move(socket))->start();
}

void drain_sessions(ServerState& state, bool cancel_calls) {
  // Live sessions are collected under the lock and drained after it is released; each captured
  // shared_ptr keeps its session alive until its drain runs, and entries whose weak_ptr has
  // expired are skipped.
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(state.sessions_mutex);
    for (auto& [raw, weak] : state.sessions) {
      if (auto session = weak.lock()) live.push_back(std::move(session));
    }
  }
  for (auto& session : live) {
    // Each connection's work runs on its own strand.
    asio::post(session->executor(), [session, cancel_calls] { session->drain(cancel_calls); });
  }
}

}  // namespace qel::mcp::http
