#pragma once
// The client's input, watched by a thread that also reads it while that
// thread waits for something else (a call's platform request, room to write
// an answer). Once a message arrives there, or the input closes, fire() runs
// `arrived`, once, so that another thread takes the reading over.
#include <functional>
#include <utility>

namespace qel::core {

struct InputWatch {
  int fd = -1;  // -1: nothing to watch
  std::function<void()> arrived;

  void fire() {
    if (fd < 0) return;
    fd = -1;
    auto run = std::exchange(arrived, nullptr);
    if (run) run();
  }
};

}  // namespace qel::core
