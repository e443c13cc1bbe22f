/*
 * start, event and finish fill a queue. next hands out one piece at a time, holding back the rest
 * until written() is called.
 */
#include "transport/http/event_pump.hpp"

#include "transport/http/routing.hpp"

namespace qel::transport::http {

void EventPump::start(const Fields& fields, bool keep_alive) {
  started_ = true;
  keep_alive_ = keep_alive;
  out_.push_back(event_stream_head(fields, keep_alive));
}

void EventPump::event(std::string_view message) { out_.push_back(event_chunk(message, false)); }

void EventPump::finish(std::string_view result) {
  out_.push_back(event_chunk(result, true));
  finished_ = true;
}

EventPump::Step EventPump::next() {
  if (writing_) return {};
  // With nothing queued, next reports Done only after finish has run; before that, the connection
  // waits.
  if (out_.empty()) return {finished_ ? Step::Done : Step::Wait, {}};
  writing_ = true;
  Step step{Step::Write, std::move(out_.front())};
  out_.pop_front();
  return step;
}

}  // namespace qel::transport::http
