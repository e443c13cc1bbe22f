#pragma once
// The audit rail: once a call is over, one line for every call that wrote
// to the platform or was refused, naming what it touched and how it ended,
// never the token (the caller is a fingerprint of it).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "rails/rail.hpp"
#include "tools/tool.hpp"

namespace qel::rails {

// What one call did, for its audit line.
struct AuditEntry {
  std::string_view tool;
  const tools::CallTargets* targets = nullptr;  // nothing when the arguments did not decode
  // ok, error, cancelled, refused_scope, invalid_arguments, ...
  std::string_view outcome;
  const api::CallRecord* platform = nullptr;
  std::string caller;  // the token's fingerprint
  std::string_view traceparent;
  long long duration_ms = 0;
};

// The entry as one compact JSON object: time, tool, repo or group, number,
// outcome (with "sent" for a cancelled call: whether its request had gone
// out, so it may have taken effect), status, trace_id, caller, traceparent,
// duration_ms.
std::string audit_line(const AuditEntry& entry);

// Writes the call's line when the rails keep an audit trail and the call is
// one they record (a write, or a refused read). `outcome` is nothing when
// the arguments did not decode.
void audit_after(const tools::Tool& tool, const CallRails& rails, const CallSeen& seen,
                 const std::optional<tools::ToolOutcome>& outcome, const api::ApiClient& api,
                 std::chrono::steady_clock::time_point started);

}  // namespace qel::rails
