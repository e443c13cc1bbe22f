#include "api/http.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/curl_library.hpp"
#include "api/transfer_loop.hpp"
#include "api/trust_store.hpp"
#include "base/memory.hpp"

namespace qel::api {

// One request at a time runs on a channel. Its multi handle owns the
// connection cache, so a channel back in the pool keeps its connection; a
// multi handle (rather than curl_easy_perform) lets another thread interrupt
// the wait for the network with curl_multi_wakeup when the call is cancelled.
// A request for the transfer loop takes just an easy handle (no multi): the
// loop owns the connections.
struct Channel {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::chrono::steady_clock::time_point idle_since;
  // The trust store generation its connection was verified under.
  std::uint64_t generation = 0;
};

// What all requests share: the DNS and TLS session caches, the trust
// store, and idle channels.
struct HttpClient::Shared {
  std::string ca_file;  // SSL_CERT_FILE
  std::string ca_dir;   // SSL_CERT_DIR
  // Where the trust store comes from: the variables above, or where libcurl
  // would look by itself.
  TrustStore::Locations trust_locations;
  mutable TrustStore trust;
  ConnectionPolicy policy;

  std::once_flag started;
  const CurlLibrary* curl = nullptr;
  std::string start_error;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // The caches of the current trust store generation. A new trust store
  // starts a new generation: TLS sessions of the old one would resume
  // without the new store ever checking the platform's certificate, so they
  // go with their connections. Old caches are freed at the end (a handle
  // still in flight may point at one).
  std::mutex share_mutex;
  CURLSH* share = nullptr;
  std::uint64_t generation = 0;
  std::vector<CURLSH*> retired_shares;

  // Idle channels, the most recently used last; each stays open for the
  // policy's idle lifetime, ready for the next call. An idle TLS connection
  // gives its buffers back (SSL_MODE_RELEASE_BUFFERS), so waiting costs
  // little memory.
  std::mutex pool_mutex;
  std::vector<Channel> idle;
  std::condition_variable sweep_wakeup;
  bool stopping = false;
  std::thread sweeper;

  std::array<std::atomic<std::uint64_t>, 6> answers{};

  // Requests of all calls together, when the policy asks for it, and the
  // easy handles of the requests that ran on it, kept for the next ones.
  std::unique_ptr<TransferLoop> loop;
  std::vector<CURL*> spare_easy;

  void count(int status) {
    std::size_t index = status >= 100 && status <= 599 ? static_cast<std::size_t>(status / 100 - 1) : 5;
    answers[index].fetch_add(1, std::memory_order_relaxed);
  }

  ~Shared() {
    loop.reset();  // its transfers point at the caches below
    if (!curl) return;
    for (CURL* easy : spare_easy) curl->easy_cleanup(easy);
    {
      std::lock_guard lock(pool_mutex);
      stopping = true;
    }
    sweep_wakeup.notify_all();
    if (sweeper.joinable()) sweeper.join();
    for (Channel& c : idle) close(c);
    if (share) curl->share_cleanup(share);
    for (CURLSH* old : retired_shares) curl->share_cleanup(old);
  }

  // Every two seconds: closes the channels whose idle lifetime is over, and
  // hands back to the system the memory that they, threads that ended and
  // large answers left free.
  void sweep() {
    std::unique_lock lock(pool_mutex);
    while (!stopping) {
      sweep_wakeup.wait_for(lock, std::chrono::seconds(2));
      std::size_t stale = expired(std::chrono::steady_clock::now());
      std::vector<Channel> closing(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(stale));
      idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(stale));
      lock.unlock();
      for (Channel& c : closing) close(c);
      if (!closing.empty()) base::memory_freed();
      base::release_if_owed();
      lock.lock();
    }
  }

  // How many channels at the front of `idle` (the longest idle) have
  // outlived their lifetime. The caller holds pool_mutex.
  std::size_t expired(std::chrono::steady_clock::time_point now) const {
    std::size_t n = 0;
    while (n < idle.size() && idle[n].idle_since < now - policy.idle_lifetime) ++n;
    return n;
  }

  // Loads libcurl and sets up the caches on first use.
  bool start();
  CURLSH* make_share();
  // The caches for a new request and their generation.
  std::pair<CURLSH*, std::uint64_t> current_share() {
    std::lock_guard lock(share_mutex);
    return {share, generation};
  }
  // After the trust store changed: new caches, and no connection of the old
  // store is used again.
  void start_generation();
  std::optional<Channel> acquire();
  // A handle for a request on the transfer loop.
  std::optional<Channel> acquire_easy();
  void release(Channel c);
  void close(Channel& c) {
    if (c.easy) curl->easy_cleanup(c.easy);
    if (c.multi) curl->multi_cleanup(c.multi);
  }
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Shared*>(user)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Shared*>(user)->locks[data].unlock();
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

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

// The state of one request while libcurl runs it; the callbacks below see it.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  // The shared trust store, handed to each new TLS connection.
  const TlsLibrary* tls = nullptr;
  X509_STORE* trust = nullptr;

  // Each answer (a redirect produces several) starts with its status line.
  int status = 0;
  bool location = false;
  // Requests put on the wire so far, and whether an answer began after the last.
  int sends = 0;
  bool answered = false;
  bool resend_refused = false;
  bool stopped_after_headers = false;
  std::optional<std::uint64_t> content_length;  // of the last answer seen
  std::uint64_t received = 0;                    // body bytes of the last answer seen
};

bool is_final(const Transfer& t);

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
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
void reserve_body(Transfer& t, std::string_view length) {
  constexpr std::size_t kMaxReserve = std::size_t{64} << 20;
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (error != std::errc() || end != length.data() + length.size()) return;
  t.content_length = n;
  if (!t.request->sink && n <= kMaxReserve) t.response.body.reserve(static_cast<std::size_t>(n));
}

// A final answer is one libcurl will not follow: anything but a redirect
// with a Location to go to, and for a write (which follows none) anything.
bool is_final(const Transfer& t) {
  bool redirect = t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
  bool follows = t.request->method == "GET";
  return t.status >= 200 && !(redirect && t.location && follows);
}

// The body of a 401 is never shown, and some callers have no use for a
// successful answer's body either.
bool body_unwanted(const Transfer& t) {
  if (t.status == 401) return true;
  return !t.request->wants_body && t.status >= 200 && t.status <= 299;
}

// Keeps the status and trace id of the last answer seen, and ends the
// transfer at the end of the headers when nobody will read the body.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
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
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->cancel && t.request->cancel->cancelled()) return CURL_PREREQFUNC_ABORT;
  if (t.sends > 0 && !t.answered) {
    t.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++t.sends;
  t.answered = false;
  return CURL_PREREQFUNC_OK;
}

// Runs for each new TLS connection, after libcurl set up its context: the
// context verifies against the shared store instead of one parsed for it.
CURLcode use_shared_trust(CURL*, void* ssl_ctx, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  t.tls->ctx_set1_cert_store(ctx, t.trust);
  t.tls->ctx_ctrl(ctx, SSL_CTRL_MODE, SSL_MODE_RELEASE_BUFFERS, nullptr);
  return CURLE_OK;
}

// Runs the prepared request on its channel's multi handle, on this thread,
// watching the caller's descriptor beside the sockets; cancel() wakes the
// wait.
CURLcode run_on_channel(const CurlLibrary& curl, const Channel& channel, const Cancellation* cancel, bool& cancelled,
                        CURLMcode& multi_code) {
  CURLM* multi = channel.multi;
  CURL* h = channel.easy;
  curl.multi_add_handle(multi, h);
  if (cancel) cancel->set_waker([&curl, multi] { curl.multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    multi_code = curl.multi_perform(multi, &running);
    if (multi_code != CURLM_OK || running == 0) break;
    if ((cancelled = cancel && cancel->cancelled())) break;
    int input = cancel ? cancel->watched_fd() : -1;
    curl_waitfd watched{input, CURL_WAIT_POLLIN, 0};
    multi_code = curl.multi_poll(multi, &watched, input >= 0 ? 1u : 0u, 1000, nullptr);
    if (multi_code != CURLM_OK) break;
    // libcurl reports an input that closed as readable too.
    if (input >= 0 && watched.revents != 0) cancel->watched_ready();
    if ((cancelled = cancel && cancel->cancelled())) break;
  }
  if (cancel) cancel->set_waker({});
  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl.multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) code = message->data.result;
  }
  // Removing an unfinished transfer closes its connection, which is what
  // the platform sees of a cancelled call.
  curl.multi_remove_handle(multi, h);
  return code;
}

// Where libcurl looks for trusted certificates when told nothing.
void builtin_trust_locations(const CurlLibrary& curl, std::string& file, std::string& dir) {
  CURL* probe = curl.easy_init();
  if (!probe) return;
  char* value = nullptr;
  if (curl.easy_getinfo(probe, CURLINFO_CAINFO, &value) == CURLE_OK && value) file = value;
  value = nullptr;
  if (curl.easy_getinfo(probe, CURLINFO_CAPATH, &value) == CURLE_OK && value) dir = value;
  curl.easy_cleanup(probe);
}

}  // namespace

bool HttpClient::Shared::start() {
  std::call_once(started, [this] {
    auto lib = curl_library();
    if (!lib) {
      start_error = lib.error();
      return;
    }
    curl = *lib;
    share = make_share();
    if (!share) {
      start_error = "failed to initialise the DNS and TLS session caches";
      curl = nullptr;
      return;
    }
    // Each variable replaces only its own default, as it did when libcurl
    // was handed them for every request.
    builtin_trust_locations(*curl, trust_locations.file, trust_locations.dir);
    if (!ca_file.empty()) trust_locations.file = ca_file;
    if (!ca_dir.empty()) trust_locations.dir = ca_dir;
    try {
      sweeper = std::thread([this] { sweep(); });
    } catch (const std::system_error&) {
      // Without the sweeper idle connections simply stay open.
    }
  });
  return curl != nullptr;
}

CURLSH* HttpClient::Shared::make_share() {
  CURLSH* sh = curl->share_init();
  if (!sh) return nullptr;
  curl->share_setopt(sh, CURLSHOPT_LOCKFUNC, lock_share);
  curl->share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl->share_setopt(sh, CURLSHOPT_USERDATA, this);
  // Connections are not shared this way: libcurl does not support one
  // connection cache used by several threads at once. Each channel keeps
  // its own instead.
  curl->share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl->share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return sh;
}

void HttpClient::Shared::start_generation() {
  CURLSH* fresh = make_share();
  if (!fresh) return;
  {
    std::lock_guard lock(share_mutex);
    retired_shares.push_back(share);
    share = fresh;
    ++generation;
  }
  std::vector<Channel> closing;
  {
    std::lock_guard lock(pool_mutex);
    closing.swap(idle);
  }
  for (Channel& c : closing) close(c);
}

std::optional<Channel> HttpClient::Shared::acquire() {
  {
    std::lock_guard lock(pool_mutex);
    if (!idle.empty()) {
      Channel c = idle.back();  // the most recently used one: its connection is the freshest
      idle.pop_back();
      return c;
    }
  }
  Channel c{curl->easy_init(), curl->multi_init()};
  if (!c.easy || !c.multi) {
    close(c);
    return std::nullopt;
  }
  return c;
}

std::optional<Channel> HttpClient::Shared::acquire_easy() {
  {
    std::lock_guard lock(pool_mutex);
    if (!spare_easy.empty()) {
      Channel c{spare_easy.back()};
      spare_easy.pop_back();
      return c;
    }
  }
  Channel c{curl->easy_init()};
  if (!c.easy) return std::nullopt;
  return c;
}

void HttpClient::Shared::release(Channel c) {
  curl->easy_reset(c.easy);
  // A reset handle is back to guarding against SIGPIPE, which libcurl does
  // by setting the signal's handler and restoring it around the cleanup of
  // a handle: each is a system call that walks every thread of the process
  // under one lock. In a burst of 2,000 calls in flight (as many threads)
  // that was a third of the server's CPU. Writes on libcurl's sockets never
  // raise the signal (MSG_NOSIGNAL), and the server ignores it anyway.
  curl->easy_setopt(c.easy, CURLOPT_NOSIGNAL, 1L);
  if (!c.multi) {
    // A spare easy handle holds buffers but no connection: a few are kept,
    // not one per call of the largest burst.
    constexpr std::size_t kSpareEasy = 64;
    {
      std::lock_guard lock(pool_mutex);
      if (spare_easy.size() < kSpareEasy) {
        spare_easy.push_back(c.easy);
        return;
      }
    }
    curl->easy_cleanup(c.easy);
    return;
  }
  c.idle_since = std::chrono::steady_clock::now();
  bool current = current_share().second == c.generation;
  {
    std::lock_guard lock(pool_mutex);
    if (current && idle.size() < policy.max_idle) {
      idle.push_back(c);
      return;
    }
  }
  close(c);
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::array<std::uint64_t, 6> HttpClient::answer_counts() const {
  std::array<std::uint64_t, 6> counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = shared_->answers[i].load(std::memory_order_relaxed);
  return counts;
}

HttpClient::~HttpClient() = default;

void HttpClient::reload_trust_store() const {
  // The store is only loaded by a request, after libcurl was started, and
  // reload() takes the store's lock: once it reports a reload, `curl` is
  // safe to read here too. Before any request there is nothing to reload.
  // "Loaded" is said once the new store is in effect: pooled connections of
  // the old one closed, so the next request makes a new connection with it.
  if (shared_->trust.reload()) {
    shared_->start_generation();
    shared_->trust.report_loaded();
  }
}

std::uint64_t HttpClient::trust_store_loads() const { return shared_->trust.loads(); }

Result<std::shared_ptr<const HttpClient>, std::string> HttpClient::create(ConnectionPolicy policy) {
  auto shared = std::make_unique<Shared>();
  shared->policy = policy;
  // Started here, on the thread that creates the client, rather than with
  // the first request, which may run on a worker of lower priority.
  if (policy.loop_threads > 0) shared->loop = TransferLoop::start(policy.loop_threads, policy);
  // Debian's libcurl ignores these variables by itself; users behind a
  // corporate CA (and our tests) rely on them.
  shared->ca_file = env_or_empty("SSL_CERT_FILE");
  shared->ca_dir = env_or_empty("SSL_CERT_DIR");
  return std::shared_ptr<const HttpClient>(new HttpClient(std::move(shared)));
}

Result<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  if (!shared_->start()) return HttpFailure{shared_->start_error, true};
  const CurlLibrary& curl = *shared_->curl;
  if (request.cancel && request.cancel->cancelled()) return HttpFailure{"the call was cancelled", false, true};
  // Requests whose callbacks do real work, or whose caller watches a
  // descriptor of its own, keep to the caller's thread.
  bool on_loop = shared_->loop && !request.sink && !request.progress &&
                 !(request.cancel && request.cancel->watched_fd() >= 0);
  auto channel = on_loop ? shared_->acquire_easy() : shared_->acquire();
  if (!channel) return HttpFailure{"failed to create a request handle", true};
  auto give_back = [this](Channel* c) { shared_->release(*c); };
  std::unique_ptr<Channel, decltype(give_back)> channel_guard(&*channel, give_back);
  CURL* h = channel->easy;

  curl_slist* headers = nullptr;
  headers = curl.slist_append(headers, "accept: application/vnd.qel.api+json");
  if (!request.authorization.empty()) {
    headers = curl.slist_append(headers, ("authorization: " + std::string(request.authorization)).c_str());
  }
  if (request.json_body) headers = curl.slist_append(headers, "content-type: application/json");
  if (!request.traceparent.empty()) {
    headers = curl.slist_append(headers, ("traceparent: " + std::string(request.traceparent)).c_str());
  }
  headers = curl.slist_append(headers, "Expect:");  // send bodies at once, never wait for 100-continue
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl.slist_free_all);

  Transfer transfer;
  transfer.request = &request;
  const std::string url(request.url);
  const std::string method(request.method);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  auto [share, generation] = shared_->current_share();
  channel->generation = generation;
  curl.easy_setopt(h, CURLOPT_SHARE, share);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(h, CURLOPT_PREREQFUNCTION, before_send);
  curl.easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  // A read follows redirects like a browser would (at most 10); libcurl
  // never carries our authorization header to another host, and from an
  // https platform a redirect may only lead to https. A write never follows
  // one: a 307 or 308 would send its body again to wherever the answer
  // points, so the 3xx is the answer.
  bool https = url.starts_with("https://");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, method == "GET" ? 1L : 0L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl.easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  TrustStore::Ref trust = shared_->trust.current(shared_->trust_locations);
  if (trust && curl.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_shared_trust) == CURLE_OK) {
    transfer.tls = *tls_library();
    transfer.trust = trust.get();
    curl.easy_setopt(h, CURLOPT_SSL_CTX_DATA, &transfer);
    // Nothing for libcurl to parse: the callback brings the store.
    curl.easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else {
    if (!shared_->ca_file.empty()) curl.easy_setopt(h, CURLOPT_CAINFO, shared_->ca_file.c_str());
    if (!shared_->ca_dir.empty()) curl.easy_setopt(h, CURLOPT_CAPATH, shared_->ca_dir.c_str());
  }

  if (on_loop) {
    // The loop's connection cache keeps connections for the policy's idle
    // lifetime (checked when one would be reused, and all of them closed
    // once the whole cache sat unused that long); with no idle connections
    // allowed, none is kept.
    curl.easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(shared_->policy.idle_lifetime.count()));
    if (shared_->policy.max_idle == 0) curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  if (method != "GET") {
    // A write goes out on a new connection: a pooled one that the platform
    // closes just as the request leaves would fail it for nothing (a second
    // send is refused, see before_send), while a new connection cannot have
    // been given up as idle.
    curl.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (method == "GET") {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl.easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (request.json_body) {
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data());
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
  }

  bool cancelled = false;
  CURLMcode multi_code = CURLM_OK;
  CURLcode code = CURLE_OK;
  if (on_loop) {
    TransferLoop::Outcome outcome = shared_->loop->run(curl, h, generation, request.cancel);
    cancelled = outcome.cancelled;
    code = outcome.code;
    if (outcome.multi_failed) multi_code = CURLM_INTERNAL_ERROR;
  } else {
    code = run_on_channel(curl, *channel, request.cancel, cancelled, multi_code);
  }

  if (cancelled || (code == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->cancelled())) {
    long begun = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &begun);
    return HttpFailure{"the call was cancelled", false, true, transfer.sends > 0, static_cast<std::uint16_t>(begun)};
  }
  if (multi_code != CURLM_OK) {
    shared_->count(0);
    return HttpFailure{"the transfer failed inside libcurl", false};
  }
  if (transfer.resend_refused) {
    shared_->count(0);
    return HttpFailure{std::string(curl.easy_strerror(CURLE_GOT_NOTHING)) +
                       ": the connection closed before any answer arrived"};
  }
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<std::uint16_t>(status);
  shared_->count(static_cast<int>(status));
  if (transfer.response.stopped_by_sink) return std::move(transfer.response);
  if (transfer.stopped_after_headers) {
    transfer.response.body.clear();
    return std::move(transfer.response);
  }
  if (code != CURLE_OK) {
    std::string message = curl.easy_strerror(code);
    if (error_buffer[0] != '\0') message += std::string(": ") + error_buffer;
    // An answer whose status line and headers arrived is an answer, even if
    // its body then broke off: the caller decides what a lost body means.
    if (status > 0 && code != CURLE_TOO_MANY_REDIRECTS) {
      transfer.response.body_error = std::move(message);
      return std::move(transfer.response);
    }
    bool invalid = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
    return HttpFailure{std::move(message), invalid, false, transfer.sends > 0};
  }
  return std::move(transfer.response);
}

}  // namespace qel::api
