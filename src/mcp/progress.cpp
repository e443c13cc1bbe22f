#include "mcp/progress.hpp"

namespace qel::mcp {

std::string progress_line(std::string_view token, std::uint64_t progress, std::optional<std::uint64_t> total) {
  std::string line = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)";
  line += token;
  line += R"(,"progress":)";
  line += std::to_string(progress);
  if (total) {
    line += R"(,"total":)";
    line += std::to_string(*total);
  }
  line += "}}";
  return line;
}

ProgressReporter::ProgressReporter(std::string token, std::function<void(const std::string&)> send,
                                   std::chrono::milliseconds interval)
    : token_(std::move(token)), send_(std::move(send)), interval_(interval) {
  callback_ = [this](std::uint64_t received, std::optional<std::uint64_t> total) { report(received, total); };
}

void ProgressReporter::report(std::uint64_t received, std::optional<std::uint64_t> total) {
  auto now = std::chrono::steady_clock::now();
  // Progress only grows: a second answer (a retry) starts again from 0 and
  // says nothing until it is past what was told.
  if (received <= last_received_ || (last_ && now - *last_ < interval_)) return;
  last_ = now;
  last_received_ = received;
  // A total the body outgrew was wrong: it is left out rather than told.
  if (total && *total < received) total.reset();
  send_(progress_line(token_, received, total));
}

}  // namespace qel::mcp
