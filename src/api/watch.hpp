#pragma once
// Something besides the network that the thread running a call keeps an eye
// on while it waits (for an answer, a retry delay): a descriptor, and what
// to do, once, when it turns readable or closes. Whoever runs the call
// decides what it is and what readiness means; the platform client only
// polls it beside its sockets and reports it.
#include <functional>
#include <utility>

namespace qel::api {

struct Watch {
  int fd = -1;  // -1: nothing to watch
  std::function<void()> ready;

  // Runs `ready` the first time; later calls do nothing.
  void fire() {
    if (fd < 0) return;
    fd = -1;
    auto run = std::exchange(ready, nullptr);
    if (run) run();
  }
};

}  // namespace qel::api
