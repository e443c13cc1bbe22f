#pragma once
// A build log read as numbered lines while it downloads, in bounded memory:
// the splitter keeps at most one partial line, and the readers below keep
// only what their answer shows (a window, a tail, matches with context).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/builds.hpp"
#include "api/http.hpp"
#include "json/record.hpp"

namespace re2 {
class RE2;
}

namespace qel::tools {

// Bytes of one line that are kept and searched; the rest of a longer line
// is counted and dropped.
inline constexpr std::size_t kLineKeep = 64 * 1024;
// Bytes of one line shown in an answer; a longer line ends with a note.
inline constexpr std::size_t kLineShow = 4 * 1024;

// Splits the body into lines (LF or CRLF; a last line without LF counts) and
// hands each to `line` with its number from 1; `line` returns false to stop.
class LineSplitter : public api::BodySink {
 public:
  using LineFn = std::function<bool(std::int64_t number, std::string_view text, std::size_t dropped)>;
  explicit LineSplitter(LineFn line) : line_(std::move(line)) {}

  bool take(std::string_view piece) override;
  // The last line when the body did not end with a line feed; call once the
  // body is complete (not after a stop).
  void finish();

  std::int64_t lines() const { return number_; }

 private:
  bool emit(std::string_view text, std::size_t dropped);

  LineFn line_;
  std::string partial_;
  std::size_t partial_dropped_ = 0;
  std::int64_t number_ = 0;
};

// A line as an answer shows it: valid UTF-8, at most kLineShow bytes, and a
// note of what was left out.
std::string shown_line(std::string_view text, std::size_t dropped);

// ---- answers ----------------------------------------------------------------

// Consecutive lines around one or more matches.
struct LogExcerpt {
  std::int64_t first_line = 0;
  std::vector<std::string> lines;
  std::vector<std::int64_t> matches;  // numbers of the lines that match
};
QEL_FIELDS(LogExcerpt, first_line, lines, matches)

struct LogSearchResult {
  std::vector<LogExcerpt> excerpts;
  // Matches in the lines read: all of them when `complete`; otherwise the
  // search stopped at max_matches and more may follow `lines_read`.
  std::int64_t match_count = 0;
  std::int64_t lines_read = 0;
  bool complete = true;
};
QEL_FIELDS(LogSearchResult, excerpts, match_count, lines_read, complete)

struct LogWindow {
  std::int64_t first_line = 0;  // the number of lines[0]; 0 when there are none
  std::vector<std::string> lines;
  // Known when the whole log was read: a tail, or a window reaching its end.
  json::Opt<std::int64_t> total_lines;
  bool more_after = false;  // lines follow the window
  // With failed_stage: the stage whose lines these are (numbered from 1
  // within the stage).
  json::Opt<api::Stage> stage;
};
QEL_FIELDS(LogWindow, first_line, lines, total_lines, more_after, stage)

// ---- readers ----------------------------------------------------------------

// Finds the lines that match `pattern` and keeps `context` lines around
// each; overlapping or touching contexts make one excerpt. Stops (returns
// false) once `max_matches` matches and their trailing context are in.
class LogSearch {
 public:
  LogSearch(const re2::RE2& pattern, std::int64_t context, std::int64_t max_matches);
  bool line(std::int64_t number, std::string_view text, std::size_t dropped);
  LogSearchResult result(std::int64_t lines_read, bool ended) &&;

 private:
  const re2::RE2& pattern_;
  std::size_t context_;
  std::int64_t max_matches_;
  LogSearchResult result_;
  std::deque<std::pair<std::int64_t, std::string>> before_;  // lines not yet shown, the last `context`
  std::int64_t last_shown_ = 0;
  std::size_t after_left_ = 0;
};

// Keeps `count` lines from `start` (1-based), or with `tail` the last
// `count`; a window stops once it has its lines and has seen one more.
class LogWindowReader {
 public:
  LogWindowReader(std::int64_t start, std::int64_t count, bool tail);
  bool line(std::int64_t number, std::string_view text, std::size_t dropped);
  LogWindow result(std::int64_t lines_read, bool ended) &&;

 private:
  std::int64_t start_, count_;
  bool tail_;
  std::deque<std::string> kept_;
  std::int64_t first_ = 0;
  bool more_after_ = false;
};

}  // namespace qel::tools
