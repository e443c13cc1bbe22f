#pragma once
// One platform request on a libcurl easy handle: its headers and options
// (the redirect policy among them), the callbacks that collect the answer
// while libcurl runs it, and what the transfer's end means for the caller.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/curl_library.hpp"
#include "api/http.hpp"
#include "api/transfer_loop.hpp"

namespace qel::api {

// Answers received by status class (1xx to 5xx), then requests that got no
// answer at all; for the operator's metrics.
class AnswerCounts {
 public:
  void count(int status) {
    std::size_t index = status >= 100 && status <= 599 ? static_cast<std::size_t>(status / 100 - 1) : 5;
    counts_[index].fetch_add(1, std::memory_order_relaxed);
  }
  std::array<std::uint64_t, 6> read() const {
    std::array<std::uint64_t, 6> counts{};
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = counts_[i].load(std::memory_order_relaxed);
    return counts;
  }

 private:
  std::array<std::atomic<std::uint64_t>, 6> counts_{};
};

// Lives on the sender's stack for the whole transfer: libcurl's callbacks
// point at it, so it is neither copied nor moved.
class CurlRequest {
 public:
  // Sets the handle up for `request` with the DNS and TLS caches `share`.
  CurlRequest(const CurlLibrary& curl, CURL* easy, const HttpRequest& request, CURLSH* share);
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;
  ~CurlRequest();

  // For a request on the transfer loop, whose connection cache keeps
  // connections by `policy`.
  void keep_connections(const ConnectionPolicy& policy);

  // The answer, or why there is none, once the transfer ended as `outcome`
  // says; counts the answer in `answers`.
  Result<HttpResponse, HttpFailure> finish(const TransferLoop::Outcome& outcome, AnswerCounts& answers);

  // What the callbacks see and collect while libcurl runs the request.
  struct State {
    const HttpRequest* request = nullptr;
    HttpResponse response;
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

 private:
  void set_headers();
  void set_method();

  const CurlLibrary& curl_;
  CURL* easy_;
  State state_;
  std::string url_;
  std::string method_;
  curl_slist* headers_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace qel::api
