#include "api/channel_pool.hpp"

#include <system_error>
#include <utility>

namespace qel::api {

ChannelPool::~ChannelPool() {
  if (!curl_) return;
  for (CURL* easy : spare_easy_) curl_->easy_cleanup(easy);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  sweep_wakeup_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  for (Channel& c : idle_) close(c);
}

void ChannelPool::start(const CurlLibrary& curl, std::function<void(std::size_t closed)> after_sweep) {
  curl_ = &curl;
  try {
    sweeper_ = std::thread([this, after_sweep = std::move(after_sweep)] { sweep(after_sweep); });
  } catch (const std::system_error&) {
    // Without the sweeper idle connections simply stay open.
  }
}

void ChannelPool::sweep(const std::function<void(std::size_t)>& after_sweep) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    sweep_wakeup_.wait_for(lock, std::chrono::seconds(2));
    std::size_t stale = expired(std::chrono::steady_clock::now());
    std::vector<Channel> closing(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(stale));
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(stale));
    lock.unlock();
    for (Channel& c : closing) close(c);
    if (after_sweep) after_sweep(closing.size());
    lock.lock();
  }
}

std::size_t ChannelPool::expired(std::chrono::steady_clock::time_point now) const {
  std::size_t n = 0;
  while (n < idle_.size() && idle_[n].idle_since < now - policy_.idle_lifetime) ++n;
  return n;
}

void ChannelPool::close(Channel& c) const {
  if (c.easy) curl_->easy_cleanup(c.easy);
  if (c.multi) curl_->multi_cleanup(c.multi);
}

std::optional<Channel> ChannelPool::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Channel c = idle_.back();  // the most recently used one: its connection is the freshest
      idle_.pop_back();
      return c;
    }
  }
  Channel c;
  c.easy = curl_->easy_init();
  c.multi = curl_->multi_init();
  if (!c.easy || !c.multi) {
    close(c);
    return std::nullopt;
  }
  return c;
}

std::optional<Channel> ChannelPool::acquire_easy() {
  {
    std::lock_guard lock(mutex_);
    if (!spare_easy_.empty()) {
      Channel c;
      c.easy = spare_easy_.back();
      spare_easy_.pop_back();
      return c;
    }
  }
  Channel c;
  c.easy = curl_->easy_init();
  if (!c.easy) return std::nullopt;
  return c;
}

void ChannelPool::release(Channel c, std::uint64_t current) {
  curl_->easy_reset(c.easy);
  // A reset handle is back to guarding against SIGPIPE, which libcurl does
  // by setting the signal's handler and restoring it around the cleanup of
  // a handle: each is a system call that walks every thread of the process
  // under one lock. In a burst of 2,000 calls in flight (as many threads)
  // that was a third of the server's CPU. Writes on libcurl's sockets never
  // raise the signal (MSG_NOSIGNAL), and the server ignores it anyway.
  curl_->easy_setopt(c.easy, CURLOPT_NOSIGNAL, 1L);
  if (!c.multi) {
    // A spare easy handle holds buffers but no connection: a few are kept,
    // not one per call of the largest burst.
    constexpr std::size_t kSpareEasy = 64;
    {
      std::lock_guard lock(mutex_);
      if (spare_easy_.size() < kSpareEasy) {
        spare_easy_.push_back(c.easy);
        return;
      }
    }
    curl_->easy_cleanup(c.easy);
    return;
  }
  c.idle_since = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (c.generation == current && idle_.size() < policy_.max_idle) {
      idle_.push_back(c);
      return;
    }
  }
  close(c);
}

void ChannelPool::close_idle() {
  std::vector<Channel> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
  }
  for (Channel& c : closing) close(c);
}

TransferLoop::Outcome run_on_channel(const CurlLibrary& curl, const Channel& channel, const Cancellation* cancel) {
  CURLM* multi = channel.multi;
  CURL* h = channel.easy;
  TransferLoop::Outcome outcome;
  CURLMcode multi_code = CURLM_OK;
  curl.multi_add_handle(multi, h);
  if (cancel) cancel->set_waker([&curl, multi] { curl.multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    multi_code = curl.multi_perform(multi, &running);
    if (multi_code != CURLM_OK || running == 0) break;
    if ((outcome.cancelled = cancel && cancel->cancelled())) break;
    int input = cancel ? cancel->watched_fd() : -1;
    curl_waitfd watched{input, CURL_WAIT_POLLIN, 0};
    multi_code = curl.multi_poll(multi, &watched, input >= 0 ? 1u : 0u, 1000, nullptr);
    if (multi_code != CURLM_OK) break;
    // libcurl reports an input that closed as readable too.
    if (input >= 0 && watched.revents != 0) cancel->watched_ready();
    if ((outcome.cancelled = cancel && cancel->cancelled())) break;
  }
  if (cancel) cancel->set_waker({});
  outcome.multi_failed = multi_code != CURLM_OK;
  int left = 0;
  while (CURLMsg* message = curl.multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) outcome.code = message->data.result;
  }
  // Removing an unfinished transfer closes its connection, which is what
  // the platform sees of a cancelled call.
  curl.multi_remove_handle(multi, h);
  return outcome;
}

}  // namespace qel::api
