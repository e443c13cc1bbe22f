/*
 * Reads a build log line by line as it streams in. LineSplitter cuts the downloaded pieces into
 * numbered lines and passes each to a callback, carrying at most one partial line of up to
 * kLineKeep bytes between pieces. LogSearch and LogWindowReader are such callbacks: each turns
 * lines into shown_line text and keeps only what its answer holds. Either reader can return false
 * to stop the download early. Its answer is then taken once through the rvalue-qualified result().
 */
#include "tools/log_lines.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "json/write.hpp"

namespace qel::tools {

bool LineSplitter::emit(std::string_view text, std::size_t dropped) {
  // A trailing CR is stripped only when nothing was dropped. When bytes were dropped, the kept
  // text is just a prefix and its last byte does not end the line.
  if (!text.empty() && text.back() == '\r' && dropped == 0) text.remove_suffix(1);
  return line_(++number_, text, dropped);
}

bool LineSplitter::take(std::string_view piece) {
  while (!piece.empty()) {
    std::size_t end = piece.find('\n');
    std::string_view part = piece.substr(0, end);
    if (end == std::string_view::npos) {
      // A line that goes on in the next piece: keep what fits.
      std::size_t room = kLineKeep - partial_.size();
      partial_.append(part.substr(0, room));
      partial_dropped_ += part.size() - std::min(room, part.size());
      return true;
    }
    // The line and its LF are removed before emitting, so the loop goes on with the rest of the
    // piece.
    piece.remove_prefix(end + 1);
    bool go_on;
    if (partial_.empty() && partial_dropped_ == 0) {
      // The whole line is in this piece: no copy.
      go_on = emit(part.substr(0, kLineKeep), part.size() - std::min(kLineKeep, part.size()));
    } else {
      std::size_t room = kLineKeep - partial_.size();
      partial_.append(part.substr(0, room));
      partial_dropped_ += part.size() - std::min(room, part.size());
      go_on = emit(partial_, partial_dropped_);
      // partial_ is cleared only after emit has returned, since emit receives a view into it.
      partial_.clear();
      partial_dropped_ = 0;
    }
    if (!go_on) return false;
  }
  return true;
}

void LineSplitter::finish() {
  // Nothing is pending when the body ended with LF or was empty, so no extra line is counted.
  if (partial_.empty() && partial_dropped_ == 0) return;
  emit(partial_, partial_dropped_);
  partial_.clear();
  partial_dropped_ = 0;
}

std::string shown_line(std::string_view text, std::size_t dropped) {
  std::size_t keep = std::min(text.size(), kLineShow);
  // Not inside a character.
  while (keep < text.size() && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  // Counts both the bytes cut here and those the splitter dropped. For the 70000-byte line above:
  // 61440 + 4464 = 65904.
  std::size_t left_out = text.size() - keep + dropped;
  std::string out = json::valid_utf8(text.substr(0, keep)) ? std::string(text.substr(0, keep))
                                                           : json::utf8_lossy(text.substr(0, keep));
  if (left_out > 0) out += " … [" + std::to_string(left_out) + " more bytes on this line]";
  return out;
}

// ---- search -----------------------------------------------------------------

LogSearch::LogSearch(const re2::RE2& pattern, std::int64_t context, std::int64_t max_matches)
    : pattern_(pattern), context_(static_cast<std::size_t>(context)), max_matches_(max_matches) {}

bool LogSearch::line(std::int64_t number, std::string_view text, std::size_t dropped) {
  // Once max_matches is reached, later lines are not tested and only fill the trailing context.
  bool match = result_.match_count < max_matches_ && re2::RE2::PartialMatch(text, pattern_);
  if (match) {
    ++result_.match_count;
    // The lines kept before this one join the last excerpt when they follow
    // it directly (the contexts touch or overlap), or open a new one.
    bool joins = !result_.excerpts.empty() &&
                 (before_.empty() ? last_shown_ == number - 1 : before_.front().first == last_shown_ + 1);
    if (!joins) {
      LogExcerpt excerpt;
      excerpt.first_line = before_.empty() ? number : before_.front().first;
      result_.excerpts.push_back(std::move(excerpt));
    }
    LogExcerpt& excerpt = result_.excerpts.back();
    for (auto& [n, shown] : before_) excerpt.lines.push_back(std::move(shown));
    before_.clear();
    excerpt.lines.push_back(shown_line(text, dropped));
    excerpt.matches.push_back(number);
    last_shown_ = number;
    after_left_ = context_;
  } else if (after_left_ > 0) {
    // after_left_ is set only by a match, so excerpts.back() exists here.
    result_.excerpts.back().lines.push_back(shown_line(text, dropped));
    last_shown_ = number;
    --after_left_;
  } else if (context_ > 0) {
    before_.emplace_back(number, shown_line(text, dropped));
    // Keeps only the last context_ unshown lines.
    if (before_.size() > context_) before_.pop_front();
  }
  // All the matches asked for, with the context after the last one.
  return !(result_.match_count >= max_matches_ && after_left_ == 0);
}

LogSearchResult LogSearch::result(std::int64_t lines_read, bool ended) && {
  // The caller supplies lines_read and whether the whole log was read.
  result_.lines_read = lines_read;
  result_.complete = ended;
  return std::move(result_);
}

// ---- windows ----------------------------------------------------------------

LogWindowReader::LogWindowReader(std::int64_t start, std::int64_t count, bool tail)
    : start_(start), count_(count), tail_(tail) {}

bool LogWindowReader::line(std::int64_t number, std::string_view text, std::size_t dropped) {
  if (tail_) {
    kept_.push_back(shown_line(text, dropped));
    if (static_cast<std::int64_t>(kept_.size()) > count_) kept_.pop_front();
    first_ = number - static_cast<std::int64_t>(kept_.size()) + 1;
    return true;
  }
  if (number < start_) return true;
  if (number >= start_ + count_) {
    more_after_ = true;  // one line past the window: enough to know it goes on
    return false;
  }
  if (kept_.empty()) first_ = number;
  kept_.push_back(shown_line(text, dropped));
  return true;
}

LogWindow LogWindowReader::result(std::int64_t lines_read, bool ended) && {
  LogWindow window;
  // A start beyond the log's end leaves no lines, so first_line is 0.
  window.first_line = kept_.empty() ? 0 : first_;
  window.lines.assign(std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
  window.more_after = more_after_;
  // The total is known only when the log was read to its end.
  if (ended) window.total_lines = lines_read;
  return window;
}

}  // namespace qel::tools
