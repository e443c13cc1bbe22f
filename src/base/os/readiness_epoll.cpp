// Readiness through epoll and an eventfd (Linux): the wait costs in
// proportion to the ready descriptors, not the watched ones.
#if defined(QEL_EPOLL_READINESS)

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <unordered_set>

#include "base/os/readiness.hpp"

namespace qel::base::os {

struct Readiness::Impl {
  int epoll = -1;
  int event = -1;
  epoll_event events[256];
  std::unordered_set<int> watched;  // so that the common case costs one call

  ~Impl() {
    if (epoll >= 0) ::close(epoll);
    if (event >= 0) ::close(event);
  }
};

std::unique_ptr<Readiness> Readiness::open() {
  auto impl = std::make_unique<Impl>();
  impl->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  impl->event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->epoll < 0 || impl->event < 0) return nullptr;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = impl->event;
  if (::epoll_ctl(impl->epoll, EPOLL_CTL_ADD, impl->event, &ev) != 0) return nullptr;
  return std::unique_ptr<Readiness>(new Readiness(std::move(impl)));
}

Readiness::Readiness(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Readiness::~Readiness() = default;

void Readiness::watch(int fd, bool in, bool out) {
  epoll_event ev{};
  ev.events = (in ? EPOLLIN : 0u) | (out ? EPOLLOUT : 0u);
  ev.data.fd = fd;
  // A descriptor closed and opened again without a word has left the epoll
  // set by itself (MOD fails with ENOENT) or is still in it under a number
  // we were not told about (ADD fails with EEXIST).
  if (impl_->watched.insert(fd).second) {
    if (::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST) {
      ::epoll_ctl(impl_->epoll, EPOLL_CTL_MOD, fd, &ev);
    }
  } else if (::epoll_ctl(impl_->epoll, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) {
    ::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, fd, &ev);
  }
}

void Readiness::forget(int fd) {
  if (impl_->watched.erase(fd) > 0) ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void Readiness::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->event, &one, sizeof one);
}

void Readiness::wait(int timeout_ms, std::vector<Event>& ready) {
  ready.clear();
  int n = ::epoll_wait(impl_->epoll, impl_->events, 256, timeout_ms);
  for (int i = 0; i < n; ++i) {
    const epoll_event& e = impl_->events[i];
    if (e.data.fd == impl_->event) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto r = ::read(impl_->event, &count, sizeof count);
      continue;
    }
    ready.push_back({.fd = e.data.fd,
                     .in = (e.events & (EPOLLIN | EPOLLHUP)) != 0,
                     .out = (e.events & EPOLLOUT) != 0,
                     .error = (e.events & EPOLLERR) != 0});
  }
}

}  // namespace qel::base::os

#endif
