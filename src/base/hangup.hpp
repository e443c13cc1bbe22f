#pragma once
// SIGHUP is the operator's "files changed": rotated certificates, a rotated
// log. One thread waits for it and runs what the layers registered; the
// signal never interrupts a thread that is working.
#include <functional>

namespace qel::base {

// Blocks SIGHUP in the calling thread and starts the thread that waits for
// it. Call before any other thread starts, so that every thread inherits the
// blocked signal. Without it SIGHUP keeps its default action.
void watch_hangup();

// Runs `reload` on every SIGHUP from now on, on the waiting thread.
void on_hangup(std::function<void()> reload);

}  // namespace qel::base
