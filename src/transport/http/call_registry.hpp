#pragma once
// The tool calls running over HTTP, by caller and request id, so that a
// handshake-era client's `notifications/cancelled` (a POST of its own,
// while the call's connection stays open) stops the call it names. A caller
// is known by a digest of its token: one caller's notice never reaches
// another caller's call, even one with the same request id.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "api/cancellation.hpp"

namespace qel::transport::http {

class CallRegistry {
 public:
  // Removes the call from the registry when it goes out of scope.
  class Entry {
   public:
    Entry() = default;
    Entry(CallRegistry* registry, std::multimap<std::pair<std::string, std::string>, std::weak_ptr<api::Cancellation>>::iterator it)
        : registry_(registry), it_(it) {}
    Entry(Entry&& other) noexcept : registry_(std::exchange(other.registry_, nullptr)), it_(other.it_) {}
    Entry& operator=(Entry&&) = delete;
    ~Entry() {
      if (!registry_) return;
      std::lock_guard lock(registry_->mutex_);
      registry_->calls_.erase(it_);
    }

   private:
    CallRegistry* registry_ = nullptr;
    std::multimap<std::pair<std::string, std::string>, std::weak_ptr<api::Cancellation>>::iterator it_;
  };

  // `caller` empty: the call cannot be cancelled by a notice (no caller to
  // tell apart), and nothing is kept.
  Entry add(const std::string& caller, const std::string& request_id, const std::shared_ptr<api::Cancellation>& cancel) {
    if (caller.empty() || !cancel) return {};
    std::lock_guard lock(mutex_);
    return Entry(this, calls_.emplace(std::make_pair(caller, request_id), cancel));
  }

  // Cancels the caller's running calls with this id; how many there were.
  int cancel(const std::string& caller, const std::string& request_id) {
    if (caller.empty()) return 0;
    std::lock_guard lock(mutex_);
    int n = 0;
    auto [from, to] = calls_.equal_range(std::make_pair(caller, request_id));
    for (auto it = from; it != to; ++it) {
      if (auto cancel = it->second.lock()) {
        cancel->cancel();
        ++n;
      }
    }
    return n;
  }

 private:
  std::mutex mutex_;
  std::multimap<std::pair<std::string, std::string>, std::weak_ptr<api::Cancellation>> calls_;
};

}  // namespace qel::transport::http
