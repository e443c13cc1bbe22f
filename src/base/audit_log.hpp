#pragma once
// The audit trail: one JSON line per write call and per refused or declined
// call. Each line goes out in one write() on a descriptor opened with
// O_APPEND, so lines of concurrent calls (and of other processes appending
// to the same file) never interleave. After SIGHUP the file is opened again
// by name before the next line, for log rotation.
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::base {

class AuditLog {
 public:
  // `path` is a file, appended to and made if missing (mode 0600), or "-"
  // for standard error. Fails when the file cannot be opened.
  static Result<std::unique_ptr<AuditLog>, std::string> open(std::string path);
  ~AuditLog();

  // Writes `line` and a line feed in one go; failures are reported on the
  // log once and otherwise ignored (a call is never failed for its audit line).
  void write_line(std::string_view line);

  // Makes the next write open the file again (after a rotation: main.cpp
  // calls it on SIGHUP).
  void request_reopen() { reopen_.store(true, std::memory_order_relaxed); }

  // The current time as 2026-12-13T12:00:00.123Z.
  static std::string utc_now();

 private:
  AuditLog(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void reopen_if_asked();

  std::string path_;
  int fd_;
  std::atomic<bool> reopen_{false};
  std::shared_mutex descriptor_;  // writers share it; a reopen takes it alone
  std::atomic<bool> reported_failure_{false};
};

}  // namespace qel::base
