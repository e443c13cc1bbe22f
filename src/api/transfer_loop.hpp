#pragma once
// Platform requests of many calls at once, run by a few threads instead of
// one per call. Each loop thread owns one libcurl multi handle, driven
// through libcurl's socket interface and the system's readiness wait
// (base/os/readiness.hpp), so its cost follows the sockets that are ready
// rather than the transfers in flight; and each multi
// handle owns one connection cache, so a burst leaves connections behind
// that the next burst reuses. A caller hands over a prepared easy handle and
// waits; the handle's callbacks run on the loop thread meanwhile, so they
// must stay short (nothing proportional to a body beyond a copy).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <curl/curl.h>

#include "api/cancellation.hpp"
#include "api/http.hpp"

namespace qel::api {

struct CurlLibrary;

class TransferLoop {
 public:
  // Starts `threads` loop threads (at least one); null when not even one
  // could be started. They take the scheduling priority of the thread that
  // starts them: start them from one that moves network bytes, not from a
  // worker that was made to yield to those.
  static std::unique_ptr<TransferLoop> start(std::size_t threads, ConnectionPolicy policy);
  // Ends the threads and closes their connections; no transfer may be
  // running any more.
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  struct Outcome {
    CURLcode code = CURLE_OK;
    bool cancelled = false;     // stopped because `cancel` was cancelled
    bool multi_failed = false;  // libcurl refused to take the transfer
  };
  // Runs `easy` to its end and returns how it ended. Connections opened for
  // a request of a newer `generation` (trust store) are kept apart from
  // older ones, which are closed once their transfers end. `cancel` stops the
  // transfer at once; removing it closes its connection.
  Outcome run(const CurlLibrary& curl, CURL* easy, std::uint64_t generation, const Cancellation* cancel) const;

  class Worker;

 private:
  TransferLoop() = default;
  std::vector<std::unique_ptr<Worker>> workers_;
  mutable std::atomic<std::size_t> next_{0};
};

}  // namespace qel::api
