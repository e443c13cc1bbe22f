// Readiness through poll() and a self-pipe: what macOS runs, and Linux with
// QEL_POLL_READINESS. A loop thread watches a few dozen sockets at most (its
// share of the kept connections plus the transfers in flight), so scanning
// them all on every wait stays cheap.
#if !defined(QEL_EPOLL_READINESS)

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "base/os/readiness.hpp"

namespace qel::base::os {

struct Readiness::Impl {
  int wake_read = -1;
  int wake_write = -1;
  std::vector<pollfd> fds;               // fds[0]: the read end of the wake-up pipe
  std::unordered_map<int, std::size_t> index;  // descriptor -> position in fds

  ~Impl() {
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }

  void remove_at(std::size_t i) {
    index.erase(fds[i].fd);
    if (i + 1 != fds.size()) {
      fds[i] = fds.back();
      index[fds[i].fd] = i;
    }
    fds.pop_back();
  }
};

namespace {

bool set_flags(int fd) {
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

}  // namespace

std::unique_ptr<Readiness> Readiness::open() {
  auto impl = std::make_unique<Impl>();
  int ends[2];
  if (::pipe(ends) != 0) return nullptr;
  impl->wake_read = ends[0];
  impl->wake_write = ends[1];
  if (!set_flags(ends[0]) || !set_flags(ends[1])) return nullptr;
  impl->fds.push_back({ends[0], POLLIN, 0});
  return std::unique_ptr<Readiness>(new Readiness(std::move(impl)));
}

Readiness::Readiness(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Readiness::~Readiness() = default;

void Readiness::watch(int fd, bool in, bool out) {
  short events = static_cast<short>((in ? POLLIN : 0) | (out ? POLLOUT : 0));
  auto [it, added] = impl_->index.try_emplace(fd, impl_->fds.size());
  if (added) {
    impl_->fds.push_back({fd, events, 0});
  } else {
    impl_->fds[it->second].events = events;
  }
}

void Readiness::forget(int fd) {
  auto it = impl_->index.find(fd);
  if (it != impl_->index.end()) impl_->remove_at(it->second);
}

void Readiness::wake() {
  // A full pipe already holds a wake-up.
  char one = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake_write, &one, 1);
}

void Readiness::wait(int timeout_ms, std::vector<Event>& ready) {
  ready.clear();
  auto& fds = impl_->fds;
  int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
  if (n <= 0) return;
  if (fds[0].revents != 0) {
    char drain[64];
    while (::read(impl_->wake_read, drain, sizeof drain) > 0) {
    }
  }
  for (std::size_t i = 1; i < fds.size();) {
    short r = fds[i].revents;
    fds[i].revents = 0;
    if (r & POLLNVAL) {
      // Closed behind our back: epoll would have dropped it by itself.
      impl_->remove_at(i);
      continue;
    }
    if (r != 0) {
      ready.push_back({.fd = fds[i].fd,
                       .in = (r & (POLLIN | POLLHUP)) != 0,
                       .out = (r & POLLOUT) != 0,
                       .error = (r & POLLERR) != 0});
    }
    ++i;
  }
}

}  // namespace qel::base::os

#endif
