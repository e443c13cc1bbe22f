/*
 * Answers platform requests from scripted reply lists held in memory, and records each request.
 * Routes are keyed by method and target; send() strips the base url, records the request, picks a
 * reply and counts it under mutex_. It then releases the lock and shapes the reply into an
 * HttpResponse. clear() rewinds every script without dropping it.
 */
#include "fake_platform.hpp"

namespace qeltest {

using qel::api::HttpFailure;
using qel::api::HttpRequest;
using qel::api::HttpResponse;

FakePlatform::FakePlatform(std::string domain) : domain_(std::move(domain)), base_("https://api." + domain_) {}

FakePlatform::Reply FakePlatform::Script::take() {
  // Once the list is used up, the last reply keeps repeating: with two replies, calls return the
  // first, the second, then the second again. on() never stores an empty list, and reply_for
  // checks the fallback first, so indexing is in range.
  const Reply& reply = replies[next < replies.size() ? next : replies.size() - 1];
  if (next < replies.size()) ++next;
  return reply;
}

void FakePlatform::on(std::string method, std::string target, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(std::move(method), std::move(target));
  // An empty list unscripts the route, so later requests fall through to the path-only route, the
  // fallback or the 404.
  if (replies.empty()) {
    routes_.erase(key);
  } else {
    routes_[key] = Script{std::move(replies)};
  }
}

void FakePlatform::on_any(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  fallback_ = Script{std::move(replies)};
}

std::vector<FakePlatform::Request> FakePlatform::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakePlatform::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  for (auto& [key, script] : routes_) script.next = 0;
  fallback_.next = 0;
}

// The caller holds mutex_.
FakePlatform::Reply FakePlatform::reply_for(const std::string& method, const std::string& target) const {
  auto exact = routes_.find({method, target});
  if (exact != routes_.end()) return exact->second.take();
  // Without '?', substr keeps the whole target, so this second lookup only matters for targets
  // that carry a query.
  auto by_path = routes_.find({method, target.substr(0, target.find('?'))});
  if (by_path != routes_.end()) return by_path->second.take();
  if (!fallback_.replies.empty()) return fallback_.take();
  return Reply{.status = 404, .body = "fake: no route"};
}

qel::Result<HttpResponse, HttpFailure> FakePlatform::send(const HttpRequest& request) const {
  std::string url(request.url);
  std::string target = url.starts_with(base_) ? url.substr(base_.size()) : url;
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({.method = std::string(request.method),
                         .url = url,
                         .target = target,
                         .body = request.json_body ? *request.json_body : std::string(),
                         .authorized = !request.authorization.empty(),
                         .authorization = std::string(request.authorization)});
    reply = reply_for(requests_.back().method, target);
    int status = reply.failure ? 0 : reply.status;
    // Buckets are by hundreds: 200 counts at index 0 and 404 at index 3. Failures, which count as
    // status 0, and any status outside 100–599 go to index 5.
    answers_[status >= 100 && status <= 599 ? static_cast<std::size_t>(status / 100 - 1) : 5] += 1;
  }
  if (reply.failure) return *reply.failure;

  // What the HTTPS client makes of such an answer: the trace id from its
  // header, no body for a 401 or for a caller that wants none, and a 2xx
  // body handed to the caller's sink when it gave one.
  HttpResponse response;
  response.status = static_cast<std::uint16_t>(reply.status);
  for (const auto& [name, value] : reply.headers) {
    if (name == "x-trace-id") response.trace_id = value;
  }
  bool success = reply.status >= 200 && reply.status <= 299;
  // A 401 gets no body, and neither does a 2xx the caller asked not to receive.
  if (reply.status == 401 || (success && !request.wants_body)) return response;
  if (request.progress) (*request.progress)(reply.body.size(), reply.body.size());
  // With a sink, a 2xx body goes to the sink and not into response.body. An empty body leaves
  // streamed false and never calls begin.
  if (success && request.sink) {
    if (!reply.body.empty()) {
      response.streamed = true;
      request.sink->begin(reply.body.size());
      response.stopped_by_sink = !request.sink->take(reply.body);
    }
    return response;
  }
  response.body = std::move(reply.body);
  return response;
}

std::array<std::uint64_t, 6> FakePlatform::answer_counts() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

}  // namespace qeltest
