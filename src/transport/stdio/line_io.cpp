#include "transport/stdio/line_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os/os.hpp"

namespace qel::transport::stdio {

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
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // An input that someone else made non-blocking: wait here instead.
      pollfd input{fd_, POLLIN, 0};
      ::poll(&input, 1, -1);
      continue;
    }
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

namespace {

// Pipes hold 64 KiB by default, so an answer of a few hundred KiB went out
// in several writes, each waiting for the client to read the last: a sleep
// and a wake-up per 64 KiB. Where the system allows it, the pipe grows to
// 1 MiB.
void widen_pipe(int fd) { base::os::widen_pipe(fd, 1 << 20); }

bool same_file(const struct stat& a, int fd) {
  struct stat b {};
  return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

LineWriter::LineWriter(int fd, int input_fd) : fd_(fd) {
  struct stat out {};
  if (::fstat(fd, &out) != 0 || !(S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode))) return;
  if (S_ISFIFO(out.st_mode)) widen_pipe(fd);
  // The flag belongs to the open file, which others may share: the input
  // when one socket carries both ways, or standard error when it was joined
  // to standard output. Their reads and writes must keep blocking.
  if ((input_fd >= 0 && same_file(out, input_fd)) || same_file(out, STDERR_FILENO)) return;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) original_flags_ = flags;
}

LineWriter::~LineWriter() {
  if (original_flags_ != -1) ::fcntl(fd_, F_SETFL, original_flags_);
}

std::optional<std::string> LineWriter::write_line(std::string_view message, InputWatch input) {
  // The message and its line feed go out together (no copy of a message
  // that may be megabytes), one writer at a time so lines never interleave.
  static const char kNewline = '\n';
  iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {const_cast<char*>(&kNewline), 1}};
  int first = 0;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    input.fire();  // the reading must not wait behind another answer
    lock.lock();
  }
  while (first < 2) {
    ssize_t n = ::writev(fd_, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for_room(input);
      continue;
    }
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

// Waits until the client has read enough for more to fit, or the output
// fails (the next write then says how). A message arriving meanwhile is
// handed on at once: a client may well stop reading until its own message
// has gone in.
void LineWriter::wait_for_room(InputWatch& input) {
  pollfd fds[2] = {{fd_, POLLOUT, 0}, {input.fd, POLLIN, 0}};
  int n = ::poll(fds, input.fd >= 0 ? 2 : 1, -1);
  if (n > 0 && input.fd >= 0 && fds[1].revents != 0) input.fire();
}

}  // namespace qel::transport::stdio
