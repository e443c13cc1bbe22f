/*
 * A single detached thread waits for SIGHUP with sigwait() and runs a copy of the handlers
 * registered through on_hangup(). The list is guarded by a mutex, and handlers are only ever
 * appended.
 */
#include "base/hangup.hpp"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qel::base {
namespace {

std::mutex handlers_mutex;
std::vector<std::function<void()>> handlers;

void wait_for_hangups(sigset_t set) {
  for (;;) {
    int signal = 0;
    // Other signals and sigwait errors go back to waiting.
    if (sigwait(&set, &signal) != 0 || signal != SIGHUP) continue;
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lock(handlers_mutex);
      // Copied, so that handlers run without the lock and a handler may call on_hangup() without
      // deadlock.
      run = handlers;
    }
    for (auto& reload : run) reload();
  }
}

}  // namespace

void watch_hangup() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  // If blocking fails, no thread starts and SIGHUP keeps its default action.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread(wait_for_hangups, set).detach();
  } catch (const std::system_error&) {
    // No thread: undo the block so SIGHUP is not silently swallowed.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void on_hangup(std::function<void()> reload) {
  std::lock_guard lock(handlers_mutex);
  // A handler registered here runs on later hangups only.
  handlers.push_back(std::move(reload));
}

}  // namespace qel::base
