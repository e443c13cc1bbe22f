#pragma once
// The guard rails around a tool call, all off unless the operator turns them
// on: the repository scope, content safety, the audit trail, and the W3C
// trace context passed on to the platform.
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/audit_log.hpp"
#include "base/repo_scope.hpp"
#include "mcp/jsonrpc.hpp"
#include "tools/tool.hpp"

namespace qel::mcp {

// A W3C traceparent (version-traceid-parentid-flags, lower-case hex, 55
// characters) as given, or nothing when it is malformed: version ff, or an
// all-zero trace or parent id.
std::optional<std::string> valid_traceparent(std::string_view text);

// The trace context a request carries: its own `_meta.traceparent` first,
// then the transport's (an HTTP header); a malformed one is ignored.
std::optional<std::string> request_traceparent(const Message& m, std::string_view transport);

// Why a call with these targets may not go out under `scope`, as the one line
// the assistant reads, or nothing when it may.
std::optional<std::string> scope_refusal(const tools::Tool& tool, const tools::CallTargets& targets,
                                         const base::RepoScope& scope);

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

}  // namespace qel::mcp
