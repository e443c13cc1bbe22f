#pragma once
// Requests of our own to the client over standard output, for a call that
// needs its answer before it can go on (a person's consent): each gets an
// id the client cannot have used, the call waits for the response with that
// id, and the reading thread hands responses over as they arrive.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/protocol.hpp"
#include "transport/stdio/line_io.hpp"

namespace qel::transport::stdio {

using namespace qel::mcp;

// At most this many calls wait for the client at once; a call beyond them
// is not asked and goes on as declined.
inline constexpr std::size_t kMaxWaitingCalls = 512;

class StdioClientRequests : public ClientRequests {
 public:
  // `waiting` hears +1 when a call starts waiting for the client and -1 when
  // it stops: a call that waits for a person holds no slot of the call cap.
  StdioClientRequests(LineWriter& writer, std::function<void(int)> waiting)
      : writer_(writer), waiting_(std::move(waiting)) {}

  std::optional<json::Value> request(std::string_view method, std::string params_json,
                                     const api::Cancellation* cancel) const override;

  // A response from the client: true when it answers one of our requests
  // (it is then taken), false when it is none of ours.
  bool deliver(const Message& response);

  // The input ended: nobody can answer any more, now or later.
  void close();

 private:
  struct Pending {
    std::optional<json::Value> result;
    bool answered = false;
    bool cancelled = false;
  };

  LineWriter& writer_;
  std::function<void(int)> waiting_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::map<std::string, Pending*> pending_;  // by the id's JSON text
  mutable std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace qel::transport::stdio
