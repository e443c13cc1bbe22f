#pragma once
// The memory that request bodies, and what is parsed from them, hold at
// once, over all connections. A connection reserves as the bytes arrive (a
// small first slice, then more as the body grows), never the size a client
// merely announces, so connections that send a head and stall cannot hold
// the budget. One peer may hold only a share of it, so that a single
// client cannot lock every other one out. A reservation goes back when the
// body and its parsed tree are freed.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace qel::transport::http {

class BodyBudget {
 public:
  // `peer_share`: the most one peer may hold at once (at most `limit`).
  BodyBudget(std::size_t limit, std::size_t peer_share) : limit_(limit), peer_share_(std::min(limit, peer_share)) {}

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)),
          peer_(std::move(other.peer_)),
          bytes_(std::exchange(other.bytes_, 0)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        peer_ = std::move(other.peer_);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    ~Lease() { release(); }

    // Holds `bytes` in all (more than now: reserves the difference). False,
    // holding what it held, when they do not fit the budget or the peer's
    // share.
    bool grow_to(std::size_t bytes) {
      if (!budget_) return false;
      if (bytes <= bytes_) return true;
      if (!budget_->take(peer_, bytes - bytes_)) return false;
      bytes_ = bytes;
      return true;
    }
    // Gives back what it holds beyond `bytes`.
    void shrink_to(std::size_t bytes) {
      if (!budget_ || bytes >= bytes_) return;
      budget_->give_back(peer_, bytes_ - bytes);
      bytes_ = bytes;
    }
    std::size_t bytes() const { return bytes_; }
    void release() {
      if (budget_ && bytes_ > 0) budget_->give_back(peer_, bytes_);
      bytes_ = 0;
    }

   private:
    friend class BodyBudget;
    Lease(BodyBudget* budget, std::string peer) : budget_(budget), peer_(std::move(peer)) {}
    BodyBudget* budget_ = nullptr;
    std::string peer_;
    std::size_t bytes_ = 0;
  };

  // An empty lease for a request of `peer`, to grow as its body arrives.
  Lease lease_for(std::string peer) { return Lease(this, std::move(peer)); }

  std::size_t used() const {
    std::lock_guard lock(mutex_);
    return used_;
  }

 private:
  bool take(const std::string& peer, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (used_ + bytes > limit_) return false;
    std::size_t& held = by_peer_[peer];
    if (held + bytes > peer_share_) {
      if (held == 0) by_peer_.erase(peer);
      return false;
    }
    held += bytes;
    used_ += bytes;
    return true;
  }

  void give_back(const std::string& peer, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    auto it = by_peer_.find(peer);
    if (it == by_peer_.end()) return;
    it->second -= std::min(it->second, bytes);
    if (it->second == 0) by_peer_.erase(it);
  }

  const std::size_t limit_;
  const std::size_t peer_share_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
  std::unordered_map<std::string, std::size_t> by_peer_;
};

}  // namespace qel::transport::http
