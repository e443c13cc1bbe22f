#include "api/http.hpp"

#include <mutex>
#include <utility>

#include "api/channel_pool.hpp"
#include "api/curl_library.hpp"
#include "api/curl_request.hpp"
#include "api/transfer_loop.hpp"
#include "api/trust_generations.hpp"
#include "base/memory.hpp"

namespace qel::api {

// What all requests share: the trust store and the DNS and TLS session
// caches of its generation, idle channels, and the transfer loop. Members
// end in reverse: the loop's transfers and the pool's channels point at
// the caches.
struct HttpClient::Shared {
  explicit Shared(ConnectionPolicy connections) : policy(connections), pool(connections) {}

  ConnectionPolicy policy;
  std::once_flag started;
  const CurlLibrary* curl = nullptr;
  std::string start_error;
  TrustGenerations trust;
  ChannelPool pool;
  AnswerCounts answers;
  // Requests of all calls together, when the policy asks for it.
  std::unique_ptr<TransferLoop> loop;

  // Loads libcurl and sets up the caches on first use.
  bool start();

  // Requests whose callbacks do real work, or whose caller watches a
  // descriptor of its own, keep to the caller's thread.
  bool runs_on_loop(const HttpRequest& request) const {
    return loop && !request.sink && !request.progress && !(request.cancel && request.cancel->watched_fd() >= 0);
  }
};

namespace {

// After each sweep of idle channels: hands back to the system the memory
// that closed channels, threads that ended and large answers left free.
void hand_back_memory(std::size_t channels_closed) {
  if (channels_closed > 0) base::memory_freed();
  base::release_if_owed();
}

}  // namespace

bool HttpClient::Shared::start() {
  std::call_once(started, [this] {
    auto lib = curl_library();
    if (!lib) {
      start_error = lib.error();
      return;
    }
    if (!trust.start(**lib)) {
      start_error = "failed to initialise the DNS and TLS session caches";
      return;
    }
    curl = *lib;
    pool.start(*curl, hand_back_memory);
  });
  return curl != nullptr;
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::array<std::uint64_t, 6> HttpClient::answer_counts() const { return shared_->answers.read(); }

HttpClient::~HttpClient() = default;

void HttpClient::reload_trust_store() const {
  // The store is only loaded by a request, after libcurl was started, and
  // reload() takes the store's lock: once it reports a reload, libcurl is
  // safe to use here too. Before any request there is nothing to reload.
  // "Loaded" is said once the new store is in effect: pooled connections of
  // the old one closed, so the next request makes a new connection with it.
  if (shared_->trust.reload_store()) {
    if (shared_->trust.next_generation()) shared_->pool.close_idle();
    shared_->trust.report_loaded();
  }
}

std::uint64_t HttpClient::trust_store_loads() const { return shared_->trust.loads(); }

Result<std::shared_ptr<const HttpClient>, std::string> HttpClient::create(ConnectionPolicy policy) {
  auto shared = std::make_unique<Shared>(policy);
  // Started here, on the thread that creates the client, rather than with
  // the first request, which may run on a worker of lower priority.
  if (policy.loop_threads > 0) shared->loop = TransferLoop::start(policy.loop_threads, policy);
  return std::shared_ptr<const HttpClient>(new HttpClient(std::move(shared)));
}

Result<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  Shared& s = *shared_;
  if (!s.start()) return HttpFailure{s.start_error, true};
  if (request.cancel && request.cancel->cancelled()) return HttpFailure{"the call was cancelled", false, true};
  bool on_loop = s.runs_on_loop(request);
  auto channel = on_loop ? s.pool.acquire_easy() : s.pool.acquire();
  if (!channel) return HttpFailure{"failed to create a request handle", true};
  auto give_back = [&s](Channel* c) { s.pool.release(*c, s.trust.generation()); };
  std::unique_ptr<Channel, decltype(give_back)> channel_guard(&*channel, give_back);

  auto [share, generation] = s.trust.current();
  channel->generation = generation;
  CurlRequest prepared(*s.curl, channel->easy, request, share);
  RequestTrust trust;
  s.trust.apply(channel->easy, trust);
  if (on_loop) prepared.keep_connections(s.policy);

  TransferLoop::Outcome outcome = on_loop ? s.loop->run(*s.curl, channel->easy, generation, request.cancel)
                                          : run_on_channel(*s.curl, *channel, request.cancel);
  return prepared.finish(outcome, s.answers);
}

}  // namespace qel::api
