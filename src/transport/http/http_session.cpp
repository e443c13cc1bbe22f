// One HTTP connection: reads requests one after another, lets routing.cpp
// decide what each is, sends the operator's endpoints the answers that
// operator_endpoints.cpp makes, hands MCP bodies to a worker, writes a
// streamed answer in the order event_pump.cpp keeps, and cancels a running
// tool call when the client goes away. The connection's strand only moves
// bytes: nothing here is proportional to a body, and what an answer or a log
// line says is decided by plain functions elsewhere.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/cancellation.hpp"
#include "base/log.hpp"
#include "base/os/os.hpp"
#include "transport/http/access_line.hpp"
#include "transport/http/event_pump.hpp"
#include "transport/http/mcp_exchange.hpp"
#include "transport/http/operator_endpoints.hpp"
#include "transport/http/routing.hpp"
#include "transport/http/server_state.hpp"

namespace qel::transport::http {

using namespace qel::mcp;

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
// After an early refusal the client may still be sending its body: read and
// drop this much of it, for this long, so that closing does not reset the
// connection (and destroy the refusal) while the bytes are unread.
// A client usually stops sending once it sees the answer, so a second of
// reading covers it; the byte cap only bounds what a hostile one costs.
constexpr std::size_t kLingerBytes = std::size_t{16} << 20;
constexpr std::chrono::seconds kLingerTime{1};
// A connection past the limit has this long to send a whole probe.
constexpr std::chrono::seconds kHealthOnlyWait{1};
// A body's first reservation, before its bytes arrive; it grows as they do.
constexpr std::size_t kFirstSlice = std::size_t{64} << 10;
// A body must arrive at this average rate once its first seconds are over:
// a client that sends a head and trickles (or nothing) is cut off long
// before the time-out, and holds only its first slice meanwhile.
constexpr std::size_t kMinBodyBytesPerSecond = std::size_t{16} << 10;
constexpr std::chrono::seconds kBodyGrace{5};

}  // namespace

// A request body as a string that grows as the bytes arrive. The parser's
// own string body reserves the announced Content-Length up front, memory
// that a client which never sends the bytes still has us hold (and which a
// data limit counts); an allocation that fails ends this request only.
// Outside the anonymous namespace: Session, declared in a header, holds a
// parser of it.
struct BodyText {
  using value_type = std::string;
  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      try {
        for (auto buffer : beast::buffers_range_ref(buffers)) {
          body_.append(static_cast<const char*>(buffer.data()), buffer.size());
          n += buffer.size();
        }
      } catch (const std::bad_alloc&) {
        ec = bhttp::error::buffer_overflow;
        return n;
      }
      ec = {};
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

namespace {

// Whether a read ended because the request was malformed (as opposed to the
// client leaving or the time running out).
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

RequestHead head_of(const bhttp::request<BodyText>& req, std::optional<std::uint64_t> content_length) {
  RequestHead head;
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  head.version = static_cast<int>(req.version());
  for (const auto& field : req) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    head.fields.emplace_back(std::move(name), std::string(field.value()));
  }
  head.content_length = content_length;
  adopt_absolute_form(head);
  return head;
}

// Workers parse bodies and write answers, the I/O threads only move
// bytes: when the CPU is short, the I/O threads go first, so probes and
// small requests are answered while big bodies are parsed. Once per thread.
void lower_worker_priority() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  base::os::lower_thread_priority();
}

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerState& state, asio::ip::tcp::socket socket, bool health_only)
      : state_(state), stream_(std::move(socket)), health_only_(health_only), health_timer_(stream_.get_executor()) {
    state_.metrics.open_connections.fetch_add(1);
    beast::error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      auto address = peer.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      }
      peer_ = address.to_string();
      trusted_peer_ = in_networks(peer_, state_.options.trusted_proxies);
    }
  }

  ~Session() {
    state_.metrics.open_connections.fetch_sub(1);
    std::lock_guard lock(state_.sessions_mutex);
    state_.sessions.erase(this);
  }

  void start() {
    {
      std::lock_guard lock(state_.sessions_mutex);
      state_.sessions.emplace(this, weak_from_this());
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->health_only_) self->start_health_wait();
      self->read_header();
    });
  }

  asio::any_io_executor executor() { return stream_.get_executor(); }

  // Runs on the connection's strand: close now unless a request is under
  // way; a running call is cancelled only when `cancel_calls` is set.
  void drain(bool cancel_calls) {
    if (!busy_) {
      close();
    } else if (cancel_calls && request_.cancel) {
      request_.cut_by_shutdown = true;
      request_.cancel->cancel();
    }
  }

 private:
  // ---- the platform client -------------------------------------------------
  // Every use of the platform client on the connection is here.

  // The request's own client: its caller's token (the start-up token when
  // it sent none), its cancellation and notes; nothing when the token
  // cannot be sent as a header.
  std::optional<api::ApiClient> client_for(const Route& route) {
    api::CallContext context{.cancel = request_.cancel.get(), .notes = request_.notes.get()};
    if (route.token) {
      auto own = api::Platform::authorization_for(*route.token);
      if (!own) return std::nullopt;
      context.authorization = std::move(*own);
    }
    return api::ApiClient(state_.platform, std::move(context));
  }

  // Hands the request to a worker, which posts its result back to the
  // connection's strand.
  void run_on_worker(std::shared_ptr<McpRequest> work) {
    state_.workers.submit([self = shared_from_this(), work, api = *request_.api, cancel = request_.cancel,
                           notes = request_.notes]() mutable {
      lower_worker_priority();
      McpResult result = serve_mcp_request_safely(self->state_.protocol, std::move(*work), api, *notes,
                                                  self->state_.metrics);
      work.reset();  // the body's share of the budget comes back once it is freed
      asio::post(self->stream_.get_executor(),
                 [self, result = std::move(result)]() mutable { self->finish_mcp(std::move(result)); });
    });
  }

  // What an operator's endpoint reports, as it stands now; the counters
  // only for /metrics, which is the one that shows them.
  OperatorSnapshot operator_snapshot(Endpoint endpoint) const {
    OperatorSnapshot snapshot;
    snapshot.draining = state_.draining.load();
    if (endpoint == Endpoint::Metrics) {
      snapshot.metrics = state_.metrics.snapshot();
      snapshot.platform_answers = state_.platform.answer_counts();
    }
    snapshot.head = &request_.head;
    snapshot.policy = policy();
    return snapshot;
  }

  // ---- reading ------------------------------------------------------------

  void read_header() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(state_.options.max_body_bytes);
    // A connection past the limit is told it is busy before the time-out
    // would close it without a word.
    stream_.expires_after(state_.options.client_timeout + (health_only_ ? kHealthOnlyWait : std::chrono::seconds(0)));
    await_request_line();
  }

  // Blank lines before a request line are skipped (RFC 9112 §2.2): some
  // clients send one after a POST body.
  void await_request_line() {
    std::size_t blank = 0;
    auto data = static_cast<const char*>(buffer_.data().data());
    while (blank < buffer_.size() && (data[blank] == '\r' || data[blank] == '\n')) ++blank;
    buffer_.consume(blank);
    if (buffer_.size() > 0) {
      // The request has begun: from here a drain lets it arrive and answers
      // it (a 503 before any work once the listener is closed) rather than
      // cutting it off.
      if (!busy_) begin_request();
      return bhttp::async_read_header(stream_, buffer_, *parser_,
                                      beast::bind_front_handler(&Session::on_header, shared_from_this()));
    }
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->on_read_error(ec);
      self->buffer_.commit(n);
      self->await_request_line();
    });
  }

  // A connection past the limit that asks for nothing in time gets the
  // busy answer.
  void start_health_wait() {
    health_timer_.expires_after(kHealthOnlyWait);
    health_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // The whole head must be in by then: a byte or two does not keep the
      // place.
      if (ec || self->head_received_) return;
      self->health_wait_over_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
  }

  void on_read_error(beast::error_code ec) {
    if (parser_) {
      // A request that failed to parse still gets a line in the log.
      const auto& req = parser_->get();
      request_.head = RequestHead{};
      request_.head.method = std::string(req.method_string());
      request_.head.target = std::string(req.target());
      request_.keep_alive = false;
      request_.http10 = false;
    }
    if (ec == bhttp::error::header_limit) return refuse(refusal_reply(431, kInvalidRequest, "request header fields too large"));
    // The parser refuses a Content-Length over the limit with the headers.
    if (ec == bhttp::error::body_limit) return refuse(refusal_reply(413, kInvalidRequest, "request body too large"));
    if (health_wait_over_) return refuse(busy_reply());
    // Framing the parser cannot trust (Content-Length with
    // Transfer-Encoding, a bad Content-Length, a malformed line): nothing
    // after it can be read as a request.
    if (is_parse_error(ec)) {
      return refuse(refusal_reply(400, kInvalidRequest, "Bad Request: malformed request (" + ec.message() + ")"));
    }
    close();  // end of stream, time-out, reset
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) return on_read_error(ec);
    head_received_ = true;
    health_timer_.cancel();
    if (!busy_) begin_request();
    const auto& req = parser_->get();
    auto length = parser_->content_length();
    request_.head = head_of(req, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
    request_.keep_alive = req.keep_alive();
    request_.http10 = req.version() == 10;
    request_.scheme =
        trusted_peer_ && request_.head.get("x-forwarded-proto") == std::string_view("https") ? "https" : "http";

    Route route = route_request(request_.head, policy());
    request_.allowed_origin = route.allowed_origin;
    if (health_only_ && route.endpoint != Endpoint::Health && route.endpoint != Endpoint::Ready) {
      return refuse(busy_reply());
    }
    if (route.endpoint == Endpoint::Refused) return refuse(std::move(route.refusal));
    if (auto answer = answer_operator(route, operator_snapshot(route.endpoint))) {
      return send(std::move(answer->reply), answer->outcome, !parser_->is_done());
    }

    request_.cancel = std::make_shared<api::Cancellation>();
    request_.notes = std::make_shared<api::CallNotes>();
    request_.caller = caller_key(route.token);
    auto api = client_for(route);
    if (!api) {
      Reply reply = refusal_reply(401, kInvalidRequest, "Unauthorized: the token cannot be sent as a header");
      reply.fields.emplace_back("WWW-Authenticate", www_authenticate(request_.head, policy(), "invalid_token"));
      return refuse(std::move(reply));
    }
    request_.api.emplace(std::move(*api));
    // A first slice now; the rest as the bytes arrive.
    request_.lease = state_.budget.lease_for(budget_peer(request_.head, trusted_peer_, peer_));
    std::size_t announced =
        request_.head.content_length ? *request_.head.content_length : state_.options.max_body_bytes;
    if (!request_.lease.grow_to(std::min(announced, kFirstSlice))) return refuse(budget_reply());
    if (auto expect = request_.head.get("expect"); expect && beast::iequals(beast::string_view(expect->data(), expect->size()), "100-continue")) {
      auto line = std::make_shared<std::string>(request_.http10 ? "HTTP/1.0 100 Continue\r\n\r\n" : "HTTP/1.1 100 Continue\r\n\r\n");
      stream_.expires_after(state_.options.client_timeout);
      return asio::async_write(stream_, asio::buffer(*line), [self = shared_from_this(), line](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
    }
    read_body();
  }

  void read_body() {
    request_.body_started = Clock::now();
    read_more_body();
  }

  // Reads what has come of the body, piece by piece: the reservation grows
  // with it, and the time allowed with the bytes received.
  void read_more_body() {
    if (parser_->is_done()) return on_body({}, 0);
    std::size_t received = parser_->get().body().size();
    auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(received) / kMinBodyBytesPerSecond));
    auto deadline =
        request_.body_started + std::min<Clock::duration>(kBodyGrace, state_.options.client_timeout) + earned;
    stream_.expires_at(std::min(deadline, Clock::now() + state_.options.client_timeout));
    bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->on_body(ec, 0);
      // What the body holds (its capacity: the string grows ahead of its
      // bytes), plus the reading buffer.
      std::size_t held = self->parser_->get().body().capacity() + self->buffer_.capacity();
      if (held > self->request_.lease.bytes() &&
          !self->request_.lease.grow_to(std::min(std::max(held, 2 * self->request_.lease.bytes()),
                                                 self->state_.options.max_body_bytes + self->buffer_.capacity())) &&
          !self->request_.lease.grow_to(held)) {
        return self->refuse(self->budget_reply());
      }
      self->read_more_body();
    });
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == bhttp::error::body_limit) return refuse(refusal_reply(413, kInvalidRequest, "request body too large"));
    if (ec == bhttp::error::buffer_overflow) return refuse(budget_reply());
    if (ec && is_parse_error(ec)) {
      return refuse(refusal_reply(400, kInvalidRequest, "Bad Request: malformed body framing (" + ec.message() + ")"));
    }
    if (ec) return close();
    McpRequest mcp = mcp_request_of(request_.head);
    mcp.body = std::move(parser_->get().body());
    parser_.reset();
    mcp.caller = request_.caller;
    mcp.calls = &state_.calls;
    mcp.cancel = request_.cancel;
    if (!request_.http10 && accepts_event_stream(request_.head)) {
      // Runs on the worker: the event is written from the connection's strand,
      // where the result is posted after it, so it always comes first.
      mcp.progress_event = [self = shared_from_this()](std::string line) {
        asio::post(self->stream_.get_executor(), [self, line = std::move(line)]() mutable {
          self->stream_event(std::move(line));
        });
      };
    }

    request_.in_call = true;
    stream_.expires_never();  // the platform takes what it takes; the client may cancel by leaving
    watch_for_disconnect();
    // The task is a std::function, so what only moves goes in by pointer.
    mcp.lease = std::make_shared<BodyBudget::Lease>(std::move(request_.lease));
    run_on_worker(std::make_shared<McpRequest>(std::move(mcp)));
  }

  void finish_mcp(McpResult result) {
    request_.in_call = false;
    beast::error_code ignored;
    stream_.socket().cancel(ignored);  // ends the disconnect watch
    request_.mcp_method = result.mcp_method;
    request_.traceparent = result.traceparent;
    request_.tool = result.tool;
    if (request_.client_left) {
      log_request(499, "cancelled");
      state_.metrics.request_done(request_.mcp_method, request_.tool, "cancelled", 499, seconds_since_start());
      return close();
    }
    settle_cancelled(result, request_.cut_by_shutdown, request_.cancel && request_.cancel->cancelled());
    if (request_.events.started()) {
      // The status went out with the first event: the result, whatever it
      // is, is the stream's last event.
      log_request(200, result.outcome);
      state_.metrics.request_done(request_.mcp_method, request_.tool, result.outcome, 200, seconds_since_start());
      request_.events.finish(result.body);
      return pump_stream();
    }
    Reply reply;
    reply.status = result.status;
    reply.content_type = "application/json";
    reply.body = std::move(result.body);
    if (result.unauthorized) {
      reply.fields.emplace_back("WWW-Authenticate", www_authenticate(request_.head, policy(), "invalid_token"));
    }
    send(std::move(reply), result.outcome, false);
  }

  // ---- event streams -------------------------------------------------------

  // A progress notification of the call under way: the first one sends the
  // head of a streamed answer.
  void stream_event(std::string line) {
    if (!request_.in_call || request_.client_left) return;
    if (!request_.events.started()) {
      EventPump::Fields fields;
      add_cors_fields(fields);
      request_.events.start(fields, request_.keep_alive && !state_.draining.load());
    }
    request_.events.event(line);
    pump_stream();
  }

  // Writes what the stream has queued, one piece at a time; after the last
  // event, the connection goes on (or closes) as after any answer.
  void pump_stream() {
    EventPump::Step step = request_.events.next();
    if (step.kind == EventPump::Step::Done) return end_stream();
    if (step.kind == EventPump::Step::Wait) return;
    auto piece = std::make_shared<std::string>(std::move(step.piece));
    stream_.expires_after(state_.options.client_timeout);  // a client that stops reading is cut off
    asio::async_write(stream_, asio::buffer(*piece), [self = shared_from_this(), piece](beast::error_code ec, std::size_t) {
      self->request_.events.written();
      if (ec) {
        // The client is gone (or stalled): that cancels its call.
        self->request_.client_left = true;
        if (self->request_.cancel) self->request_.cancel->cancel();
        if (self->request_.events.finished()) return self->close();
        return;
      }
      if (!self->request_.events.finished()) self->stream_.expires_never();
      self->pump_stream();
    });
  }

  void end_stream() {
    bool keep_alive = request_.events.keep_alive() && !state_.draining.load();
    request_.events = {};
    end_request();
    if (!keep_alive) return linger_close();
    read_header();
  }

  // A client that closes its connection cancels its call. Bytes from the
  // client (its next request, sent early) end the watch without cancelling.
  void watch_for_disconnect() {
    stream_.socket().async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->request_.in_call) return;
      char byte;
      ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_for_disconnect();
      self->request_.client_left = true;
      if (self->request_.cancel) self->request_.cancel->cancel();
    });
  }

  // ---- answering -----------------------------------------------------------

  RoutePolicy policy() const {
    RoutePolicy p;
    p.loopback = state_.loopback;
    p.allowed_hosts = &state_.options.allowed_hosts;
    p.allowed_origins = &state_.options.allowed_origins;
    p.local_token = state_.options.local_token;
    p.authorization_servers = &state_.options.authorization_servers;
    p.max_body_bytes = state_.options.max_body_bytes;
    p.refuse_new_work = state_.refuse_new_work.load();
    p.scheme = request_.scheme;
    p.trusted_peer = trusted_peer_;
    p.public_url = state_.options.public_url;
    return p;
  }

  static Reply budget_reply() {
    return refusal_reply(503, kInvalidRequest, "Service unavailable: too many request bodies in memory");
  }

 public:
  // Runs on the connection's strand: a connection of the health reserve
  // that has not sent a whole probe gives its place to a newcomer.
  void evict_from_reserve() {
    if (head_received_ || !health_only_) return;
    health_timer_.cancel();
    health_wait_over_ = true;
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

 private:

  static Reply busy_reply() {
    return refusal_reply(503, kInternalError, "Service unavailable: too many connections");
  }

  // Refused before (or instead of) reading the body: the connection cannot
  // carry another request.
  void refuse(Reply reply) {
    if (!busy_) begin_request();
    request_.lease.release();  // the body will not be read
    send(std::move(reply), "http_error", true);
  }

  // No CORS headers unless the origin is allowed.
  void add_cors_fields(std::vector<std::pair<std::string, std::string>>& fields) const {
    if (request_.allowed_origin.empty()) return;
    fields.emplace_back("Access-Control-Allow-Origin", request_.allowed_origin);
    fields.emplace_back("Vary", "Origin");
  }

  // `outcome` labels an MCP request in the metrics (nullptr for the
  // operator's endpoints); `must_close` when the connection cannot go on.
  void send(Reply reply, const char* outcome, bool must_close) {
    health_timer_.cancel();
    bool keep_alive = request_.keep_alive && !must_close && !state_.draining.load() && !health_only_;
    add_cors_fields(reply.fields);
    log_request(reply.status, outcome);
    if (outcome && !health_only_) {
      state_.metrics.request_done(request_.mcp_method, request_.tool, outcome, reply.status, seconds_since_start());
    } else {
      state_.metrics.http_status(reply.status);
    }
    auto out = std::make_shared<std::pair<std::string, std::string>>(serialize_head(reply, keep_alive, request_.http10),
                                                                      std::move(reply.body));
    // A HEAD answer says how long the body would be, and sends none.
    if (request_.head.method == "HEAD") out->second.clear();
    std::array<asio::const_buffer, 2> buffers{asio::buffer(out->first), asio::buffer(out->second)};
    stream_.expires_after(state_.options.client_timeout);
    asio::async_write(stream_, buffers, [self = shared_from_this(), out, keep_alive](beast::error_code ec, std::size_t) {
      self->end_request();
      if (ec) return self->close();
      // A connection of the health reserve has sent no body that could be
      // left unread: it closes at once, so that its place is free again.
      if (!keep_alive) return self->health_only_ ? self->close() : self->linger_close();
      self->read_header();
    });
  }

  // One line per request in the access log.
  void log_request(int status, const char* outcome) {
    AccessEntry entry{.method = request_.head.method,
                      .target = request_.head.target,
                      .status = status,
                      .seconds = seconds_since_start(),
                      .mcp_method = request_.mcp_method,
                      .tool = request_.tool,
                      .outcome = outcome,
                      .traceparent = request_.traceparent,
                      .traceparent_field = request_.head.get("traceparent"),
                      .peer = peer_};
    if (trusted_peer_) {
      for (const auto& [name, value] : request_.head.fields) {
        if (name == "x-forwarded-for") entry.forwarded_for.emplace_back(value);
      }
    }
    log::info("qelkit_mcp::http", access_line(entry));
  }

  // ---- request bookkeeping -------------------------------------------------

  void begin_request() {
    busy_ = true;
    state_.busy_requests.fetch_add(1);
    request_ = {};  // the lease of a body left unread goes back to the budget
    request_.started = Clock::now();
  }

  void end_request() {
    if (!busy_) return;
    busy_ = false;
    state_.busy_requests.fetch_sub(1);
  }

  double seconds_since_start() const { return std::chrono::duration<double>(Clock::now() - request_.started).count(); }

  // Stops sending, then reads and drops what the client still sends for a
  // short while, so that its last bytes do not turn our close into a reset.
  void linger_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    lingered_ = 0;
    stream_.expires_after(kLingerTime);
    discard();
  }

  void discard() {
    if (!scratch_) scratch_ = std::make_unique<std::array<char, 16384>>();
    stream_.async_read_some(asio::buffer(*scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ >= kLingerBytes) return self->close();
      self->discard();
    });
  }

  void close() {
    end_request();
    health_timer_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  ServerState& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<BodyText>> parser_;
  const bool health_only_;
  asio::steady_timer health_timer_;
  bool health_wait_over_ = false;
  bool head_received_ = false;  // the head of the current request is in
  std::string peer_;
  bool trusted_peer_ = false;
  std::unique_ptr<std::array<char, 16384>> scratch_;
  std::size_t lingered_ = 0;

  // Between a request's first byte and its answer's last.
  bool busy_ = false;
  // The request under way: begin_request starts it afresh in one
  // assignment, so nothing of the one before can leak into it.
  struct RequestState {
    Clock::time_point started;
    Clock::time_point body_started;
    RequestHead head;
    std::string caller;
    bool keep_alive = false;
    bool http10 = false;
    std::string scheme = "http";
    std::string mcp_method, tool, allowed_origin, traceparent;
    // The answer of the call under way, once it became an event stream.
    EventPump events;
    std::shared_ptr<api::Cancellation> cancel;
    std::shared_ptr<api::CallNotes> notes;
    std::optional<api::ApiClient> api;
    BodyBudget::Lease lease;
    bool in_call = false;
    bool client_left = false;
    bool cut_by_shutdown = false;
  } request_;
};

void start_session(ServerState& state, asio::ip::tcp::socket socket, bool health_only) {
  auto session = std::make_shared<Session>(state, std::move(socket), health_only);
  if (health_only) {
    // A full reserve turns away its oldest connection that has not sent a
    // whole probe: probes send theirs at once, so they keep their place
    // while connections that send a byte and wait lose theirs.
    std::shared_ptr<Session> evicted;
    {
      std::lock_guard lock(state.reserve_mutex);
      std::erase_if(state.reserve, [](const std::weak_ptr<Session>& w) { return w.expired(); });
      if (state.reserve.size() >= kHealthReserve) {
        evicted = state.reserve.front().lock();
        state.reserve.pop_front();
      }
      state.reserve.push_back(session);
    }
    if (evicted) asio::post(evicted->executor(), [evicted] { evicted->evict_from_reserve(); });
  }
  session->start();
}

void drain_sessions(ServerState& state, bool cancel_calls) {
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

}  // namespace qel::transport::http
