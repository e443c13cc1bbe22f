#pragma once
// The channels that requests run on when they do not go to the transfer
// loop: an easy handle in a multi handle of its own, driven by the caller's
// thread. A channel back in the pool keeps its connection open for the
// policy's idle lifetime, so the next request skips the TCP and TLS
// handshakes; a sweeper thread closes those that waited too long.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/cancellation.hpp"
#include "api/curl_library.hpp"
#include "api/http.hpp"
#include "api/transfer_loop.hpp"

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

class ChannelPool {
 public:
  explicit ChannelPool(ConnectionPolicy policy) : policy_(policy) {}
  ChannelPool(const ChannelPool&) = delete;
  ChannelPool& operator=(const ChannelPool&) = delete;
  // Stops the sweeper and closes every channel still kept.
  ~ChannelPool();

  // Once libcurl is loaded: the pool makes its handles with `curl`, and a
  // sweeper thread wakes every two seconds to close the channels whose idle
  // lifetime is over, then calls `after_sweep` with how many it closed.
  void start(const CurlLibrary& curl, std::function<void(std::size_t closed)> after_sweep);

  // A channel for a request on the caller's thread: the most recently used
  // idle one, or a new one.
  std::optional<Channel> acquire();
  // A handle for a request on the transfer loop.
  std::optional<Channel> acquire_easy();
  // Takes the channel back after its request; its connection is kept only
  // when it was verified under the `current` trust store generation.
  void release(Channel c, std::uint64_t current);
  // Closes every idle channel (their connections belong to an old trust store).
  void close_idle();

 private:
  void sweep(const std::function<void(std::size_t)>& after_sweep);
  // How many channels at the front of `idle_` (the longest idle) have
  // outlived their lifetime. The caller holds mutex_.
  std::size_t expired(std::chrono::steady_clock::time_point now) const;
  void close(Channel& c) const;

  ConnectionPolicy policy_;
  const CurlLibrary* curl_ = nullptr;
  // Idle channels, the most recently used last; each stays open for the
  // policy's idle lifetime, ready for the next call. An idle TLS connection
  // gives its buffers back (SSL_MODE_RELEASE_BUFFERS), so waiting costs
  // little memory.
  std::mutex mutex_;
  std::vector<Channel> idle_;
  // Easy handles of requests that ran on the transfer loop, kept for the next ones.
  std::vector<CURL*> spare_easy_;
  std::condition_variable sweep_wakeup_;
  bool stopping_ = false;
  std::thread sweeper_;
};

// Runs the prepared request on its channel's multi handle, on this thread,
// watching the caller's descriptor beside the sockets; cancel() wakes the
// wait. Ends the way a request on the transfer loop does.
TransferLoop::Outcome run_on_channel(const CurlLibrary& curl, const Channel& channel, const Cancellation* cancel);

}  // namespace qel::api
