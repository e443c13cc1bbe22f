// EventPump, the queue of a streamed answer: the head goes first, the events
// follow in the order they came, one piece is on its way at a time, and the
// answer is complete only once the result (the last piece) was written.
#include <gtest/gtest.h>

#include "transport/http/event_pump.hpp"
#include "transport/http/routing.hpp"

namespace {

using namespace qel::transport::http;
using Step = EventPump::Step;

// Writes every piece the pump offers, as the connection does, until it waits
// or is done; returns what went out.
std::vector<std::string> write_all(EventPump& pump, Step::Kind& last) {
  std::vector<std::string> out;
  for (Step step = pump.next();; step = pump.next()) {
    last = step.kind;
    if (step.kind != Step::Write) return out;
    out.push_back(std::move(step.piece));
    pump.written();
  }
}

TEST(HttpEventPump, PiecesGoOutInOrderOneAtATimeAndTheResultEndsTheAnswer) {
  const EventPump::Fields cors = {{"Access-Control-Allow-Origin", "https://app.example.com"}, {"Vary", "Origin"}};
  EventPump pump;
  EXPECT_EQ(pump.next().kind, Step::Wait);  // nothing yet
  EXPECT_FALSE(pump.started());

  pump.start(cors, true);
  pump.event(R"({"n":1})");
  EXPECT_TRUE(pump.started());
  EXPECT_TRUE(pump.keep_alive());
  Step head = pump.next();
  ASSERT_EQ(head.kind, Step::Write);
  EXPECT_EQ(head.piece, event_stream_head(cors, true));
  // While the head is on its way nothing else is handed out, and events
  // that come meanwhile queue behind the first.
  pump.event(R"({"n":2})");
  EXPECT_EQ(pump.next().kind, Step::Wait);
  pump.written();

  Step::Kind last{};
  EXPECT_EQ(write_all(pump, last),
            (std::vector<std::string>{event_chunk(R"({"n":1})", false), event_chunk(R"({"n":2})", false)}));
  EXPECT_EQ(last, Step::Wait);  // the call still runs
  EXPECT_FALSE(pump.finished());

  pump.finish(R"({"result":{}})");
  EXPECT_TRUE(pump.finished());
  Step result = pump.next();
  ASSERT_EQ(result.kind, Step::Write);
  EXPECT_EQ(result.piece, event_chunk(R"({"result":{}})", true));
  EXPECT_EQ(pump.next().kind, Step::Wait);  // not done before the last piece is written
  pump.written();
  EXPECT_EQ(pump.next().kind, Step::Done);
}

TEST(HttpEventPump, AResultQueuedBehindEventsComesLast) {
  EventPump pump;
  pump.start({}, false);
  pump.event("{}");
  pump.finish(R"({"id":1})");
  EXPECT_FALSE(pump.keep_alive());
  Step::Kind last{};
  EXPECT_EQ(write_all(pump, last), (std::vector<std::string>{event_stream_head({}, false), event_chunk("{}", false),
                                                              event_chunk(R"({"id":1})", true)}));
  EXPECT_EQ(last, Step::Done);
}

}  // namespace
