#pragma once
// Progress of a long download, told to a client that asked for it with a
// `_meta.progressToken`: notifications/progress lines with the bytes received
// and, when the platform announced it, the total, at most one per interval.
// The transport sends them before the call's answer; since they are sent
// from the call's own thread while it runs, none can follow the answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/client.hpp"

namespace qel::mcp {

class ProgressReporter {
 public:
  // `token` is the progress token's JSON text; `send` writes one line.
  ProgressReporter(std::string token, std::function<void(const std::string&)> send,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(250));

  // What the platform client calls as an answer arrives.
  const api::ProgressFn& callback() const { return callback_; }

 private:
  void report(std::uint64_t received, std::optional<std::uint64_t> total);

  std::string token_;
  std::function<void(const std::string&)> send_;
  std::chrono::milliseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t last_received_ = 0;
  api::ProgressFn callback_;
};

// The notification line for `token` (JSON text).
std::string progress_line(std::string_view token, std::uint64_t progress, std::optional<std::uint64_t> total);

}  // namespace qel::mcp
