#pragma once
// One MCP request over HTTP, from its body to its answer: parsing, the
// header checks against the body, the caller's tool selection, and for a
// tool call the call itself. Everything here is proportional to the body or
// waits on the platform, so it runs on a worker thread, never on the
// connection's I/O thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/cancellation.hpp"
#include "api/client.hpp"
#include "transport/http/body_budget.hpp"
#include "transport/http/call_registry.hpp"
#include "transport/http/metrics.hpp"
#include "transport/http/request_checks.hpp"
#include "transport/http/routing.hpp"
#include "mcp/protocol.hpp"

namespace qel::transport::http {

using namespace qel::mcp;

struct McpRequest {
  std::string body;
  McpHeaders headers;
  // The X-MCP-* headers that narrow the tool selection.
  std::optional<std::string> toolsets, tools, exclude_tools, read_only;
  // X-QEL-Repos, which narrows the operator's repository scope, and the W3C
  // trace context to pass on.
  std::optional<std::string> repos, traceparent;
  std::size_t repos_lines = 0;  // X-QEL-Repos field lines: more than one is refused
  // X-QEL-Answers: the view of this request's answers (full or compact).
  std::optional<std::string> answers;
  // Set when the answer may become an event stream (the client accepts
  // one): takes each progress notification of a call that reports progress,
  // from the worker while the call runs. Unset, progress is not reported.
  std::function<void(std::string)> progress_event;
  // The body's reservation in the memory budget; the parsed tree is
  // reserved in it too before it is built. Unset: nothing is counted.
  std::shared_ptr<BodyBudget::Lease> lease;
  // Who sent it (see CallRegistry) and the call's cancellation: a call
  // runs registered there, and a notifications/cancelled of the same
  // caller cancels it. Unset: calls cannot be cancelled by a notice.
  std::string caller;
  CallRegistry* calls = nullptr;
  std::shared_ptr<api::Cancellation> cancel;
};

// The most JSON values (objects, arrays, strings, numbers, literals,
// counted by the commas and brackets that separate and hold them) a request
// may carry. A parsed value costs some 100 bytes whatever its text, so a
// body of empty arrays would otherwise become thirty times its size; this
// bounds the tree of the largest body to a few MiB.
inline constexpr std::size_t kMaxJsonValues = std::size_t{1} << 16;

// What a body's parsed tree may hold, counted before it is built: at most
// how many values, and the bytes the tree may take.
struct BodyShape {
  std::size_t values = 0;
  std::size_t tree_bytes = 0;
};
BodyShape measure_body(std::string_view body);

struct McpResult {
  int status = 200;
  std::string body;
  const char* outcome = "ok";  // the metrics label
  std::string mcp_method, tool;
  // The request's checked W3C trace context (its `_meta` first, then the
  // header), for the access log; empty without one.
  std::string traceparent;
  // For a tool call that ran: its id and era, so that the connection can
  // reword an answer cut short by the shutdown.
  bool ran_call = false;
  bool tool_failed = false;
  std::string id;
  bool modern = false;
  // The platform refused the caller's token: a 401 with this challenge
  // error goes out instead of the tool result.
  bool unauthorized = false;
};

McpResult serve_mcp_request(const Protocol& protocol, McpRequest request, const api::ApiClient& api,
                            const api::CallNotes& notes, Metrics& metrics);

// The same, with an allocation that fails answered instead of thrown: 503
// (nothing was done yet, so the request may be sent again) before the call
// runs, 500 after.
McpResult serve_mcp_request_safely(const Protocol& protocol, McpRequest request, const api::ApiClient& api,
                                   const api::CallNotes& notes, Metrics& metrics);

// An MCP request with what its head says: the MCP and X-MCP-* fields, the
// X-QEL-* fields and the trace context. The body, the caller and the
// cancellation are the connection's to add.
McpRequest mcp_request_of(const RequestHead& head);

// Who sent a request, for matching a cancellation with the call it names: a
// digest of the caller's bearer token (never the token itself), or the
// start-up token's users when there is none. Empty when no digest can be
// made: then no notice cancels anything.
std::string caller_key(const std::optional<std::string>& token);

// A tool call stopped early answers as cancelled: one that failed because
// the shutdown cut it short (`cut_by_shutdown`) says so, and one that its
// caller's own notifications/cancelled stopped (`cancelled`) answers 200 and
// says so rather than passing on the aborted request's error. A refused
// token is answered as such either way.
void settle_cancelled(McpResult& result, bool cut_by_shutdown, bool cancelled);

// The answer to a tool call that the shutdown cancelled.
std::string cancelled_call_line(std::string_view id, bool modern);
// The answer to a tool call that its caller's notifications/cancelled
// stopped.
std::string cancelled_by_client_line(std::string_view id, bool modern);

}  // namespace qel::transport::http
