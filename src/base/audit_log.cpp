/*
 * Keeps the audit file descriptor: open() picks standard error for "-" or appends to a file.
 * write_line() writes each line with one write() under a shared lock. A reopen request sets a
 * flag, and the next write opens the file again by name under the exclusive lock.
 */
#include "base/audit_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/log.hpp"

namespace qel::base {
namespace {

int open_append(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of child processes. Mode 0600 applies only when the file is
  // created.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

Result<std::unique_ptr<AuditLog>, std::string> AuditLog::open(std::string path) {
  // For "-" the descriptor is standard error, which the destructor leaves open.
  if (path == "-") return std::unique_ptr<AuditLog>(new AuditLog(std::move(path), STDERR_FILENO));
  int fd = open_append(path);
  if (fd < 0) return "cannot open the audit log '" + path + "': " + std::strerror(errno);
  return std::unique_ptr<AuditLog>(new AuditLog(std::move(path), fd));
}

AuditLog::~AuditLog() {
  if (fd_ != STDERR_FILENO) ::close(fd_);
}

void AuditLog::reopen_if_asked() {
  // A relaxed read first, so that writes take no exclusive lock when no reopen is pending.
  if (!reopen_.load(std::memory_order_relaxed) || path_ == "-") return;
  std::unique_lock lock(descriptor_);
  // Checked again under the exclusive lock: of several writers that saw the flag, only the first
  // reopens.
  if (!reopen_.exchange(false)) return;
  int fd = open_append(path_);
  // The flag is already cleared, so no further attempt is made until the next request_reopen().
  if (fd < 0) {
    log::warn("qelkit_mcp::audit", fmt::format("cannot reopen the audit log '{}': {}; writing on to the old file",
                                               path_, std::strerror(errno)));
    return;
  }
  ::close(fd_);
  fd_ = fd;
}

void AuditLog::write_line(std::string_view line) {
  reopen_if_asked();
  std::string whole(line);
  whole += '\n';
  std::shared_lock lock(descriptor_);  // no reopen closes it meanwhile
  ssize_t written;
  do {
    written = ::write(fd_, whole.data(), whole.size());
  } while (written < 0 && errno == EINTR);
  // reported_failure_ is never reset, so one AuditLog warns about write failures once.
  if (written != static_cast<ssize_t>(whole.size()) && !reported_failure_.exchange(true)) {
    log::warn("qelkit_mcp::audit", fmt::format("writing the audit log '{}' failed: {}", path_,
                                               written < 0 ? std::strerror(errno) : "short write"));
  }
}

std::string AuditLog::utc_now() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::system_clock::to_time_t(now);
  // The sub-second part: 5123 ms past the epoch gives 123.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // {:03} pads the milliseconds, so 7 ms prints as ".007".
  return fmt::format("{}.{:03}Z", text, millis);
}

}  // namespace qel::base
