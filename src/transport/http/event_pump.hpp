#pragma once
// The answer of a call that became an event stream, as a queue of pieces
// that the connection writes one at a time: the head goes out with the first
// progress event, the result is the last event, and nothing follows it. No
// socket here: the connection asks what to write next and says when it was
// written, so the order can be followed without one.
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::transport::http {

class EventPump {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // The head went out (or is queued): the answer's status is 200, whatever
  // the call's result.
  bool started() const { return started_; }
  // The connection may carry another request once the stream ends.
  bool keep_alive() const { return keep_alive_; }
  // The result is queued: nothing follows it.
  bool finished() const { return finished_; }

  // Queues the head of the answer, with `fields` (CORS) besides its own.
  void start(const Fields& fields, bool keep_alive);
  // Queues one JSON-RPC message (a progress notification) as an event.
  void event(std::string_view message);
  // Queues the call's result as the last event, and the end of the body.
  void finish(std::string_view result);

  struct Step {
    enum Kind {
      Wait,   // a piece is on its way, or nothing is queued yet
      Write,  // write `piece`, then call written()
      Done,   // the last piece went out: the answer is complete
    } kind = Wait;
    std::string piece;
  };
  // What the connection does next.
  Step next();
  void written() { writing_ = false; }

 private:
  bool started_ = false;
  bool keep_alive_ = false;
  bool writing_ = false;
  bool finished_ = false;
  std::deque<std::string> out_;
};

}  // namespace qel::transport::http
