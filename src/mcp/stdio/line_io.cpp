#include "mcp/stdio/line_io.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel::mcp {

std::optional<LineReader::Line> LineReader::next() {
  for (;;) {
    auto newline = buffer_.find('\n', scan_from_);
    if (newline != std::string::npos) {
      Line line{buffer_.substr(0, newline), discarding_};
      buffer_.erase(0, newline + 1);
      scan_from_ = 0;
      discarding_ = false;
      if (line.oversized) line.text.clear();
      if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
      return line;
    }
    scan_from_ = buffer_.size();
    if (buffer_.size() > max_line_) {
      // Keep memory bounded: drop what we have, remember to report the line.
      discarding_ = true;
      buffer_.clear();
      scan_from_ = 0;
    }
    if (eof_) {
      if (buffer_.empty() && !discarding_) return std::nullopt;
      Line line{std::move(buffer_), discarding_};
      buffer_.clear();
      scan_from_ = 0;
      discarding_ = false;
      if (line.oversized) line.text.clear();
      return line;
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> LineWriter::write_line(std::string_view message) {
  // The message and its line feed go out together (no copy of a message
  // that may be megabytes), one writer at a time so lines never interleave.
  static const char kNewline = '\n';
  iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {const_cast<char*>(&kNewline), 1}};
  int first = 0;
  std::lock_guard lock(mutex_);
  while (first < 2) {
    ssize_t n = ::writev(fd_, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string(std::strerror(n < 0 ? errno : EIO));
    auto written = static_cast<std::size_t>(n);
    while (first < 2 && written >= parts[first].iov_len) written -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
      parts[first].iov_len -= written;
    }
  }
  return std::nullopt;
}

}  // namespace qel::mcp
