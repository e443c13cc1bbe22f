#pragma once
// Newline-delimited messages over file descriptors: a buffered line reader
// for standard input and a writer that puts each message out as one whole
// line, one writer at a time.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/watch.hpp"

namespace qel::transport::stdio {

class LineReader {
 public:
  // Lines longer than max_line are dropped whole and reported as `oversized`.
  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

  struct Line {
    std::string text;
    bool oversized = false;
  };
  // The next line without its line feed (and a trailing carriage return), or
  // nothing at end of input.
  std::optional<Line> next();

  // Whether input already read waits in the buffer: the descriptor shows
  // nothing of it any more.
  bool holds_input() const { return !buffer_.empty(); }
  // Whether the input has ended: nothing more will arrive on the descriptor.
  bool ended() const { return eof_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t scan_from_ = 0;
  bool eof_ = false;
  bool discarding_ = false;
};

using InputWatch = api::Watch;

class LineWriter {
 public:
  // A pipe or socket is made non-blocking for the writer's own waits (undone
  // when the writer goes), and a pipe is made larger (see line_io.cpp).
  explicit LineWriter(int fd, int input_fd = -1);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes `message` and a line feed; on failure returns the system's error
  // text. While it waits (for another writer, or for the client to read),
  // it watches `input`.
  std::optional<std::string> write_line(std::string_view message, InputWatch input = {});

 private:
  void wait_for_room(InputWatch& input);

  int fd_;
  int original_flags_ = -1;  // restored by the destructor when not -1
  std::mutex mutex_;
};

}  // namespace qel::transport::stdio
