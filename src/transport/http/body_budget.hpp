#pragma once
// The bytes of request bodies held in memory by all connections together.
// A connection reserves a body's size before reading it; the reservation
// goes back when the body (and what was parsed from it) is freed.
#include <atomic>
#include <cstddef>
#include <utility>

namespace qel::transport::http {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}

  class Lease {
   public:
    Lease() = default;
    Lease(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    Lease(Lease&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    ~Lease() { release(); }
    void release() {
      if (budget_) budget_->used_.fetch_sub(bytes_);
      budget_ = nullptr;
      bytes_ = 0;
    }

   private:
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Nothing when the bytes do not fit.
  bool reserve(std::size_t bytes, Lease& lease) {
    std::size_t used = used_.load();
    do {
      if (used + bytes > limit_) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    lease = Lease(this, bytes);
    return true;
  }

  std::size_t used() const { return used_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace qel::transport::http
