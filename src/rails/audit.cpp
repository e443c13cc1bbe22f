/*
 * Turns a finished tool call into one JSON audit line and writes it to the rails' audit log.
 * audit_after decides whether the call is recorded and which outcome word it gets, from what
 * CallSeen gathered and the tool's outcome. It then hands an AuditEntry to audit_line, which
 * builds the object by hand, with json::write_string escaping each string. It must run once the
 * call is over, since it reads the platform record the call filled in and the time elapsed since
 * `started`.
 */
#include "rails/audit.hpp"

#include "json/write.hpp"

namespace qel::rails {

std::string audit_line(const AuditEntry& entry) {
  std::string out = R"({"time":)";
  json::write_string(out, base::AuditLog::utc_now());
  out += R"(,"tool":)";
  json::write_string(out, entry.tool);
  // Only the first repository, or failing that the first group, is named; a number is added
  // whenever one was decoded, with or without either.
  if (entry.targets) {
    if (!entry.targets->repos.empty()) {
      out += R"(,"repo":)";
      json::write_string(out, entry.targets->repos.front());
    } else if (!entry.targets->groups.empty()) {
      out += R"(,"group":)";
      json::write_string(out, entry.targets->groups.front());
    }
    if (entry.targets->number) out += R"(,"number":)" + std::to_string(*entry.targets->number);
  }
  out += R"(,"outcome":)";
  json::write_string(out, entry.outcome);
  // "sent" appears only for a cancelled outcome; a missing platform record counts as not sent.
  if (entry.outcome == "cancelled") out += entry.platform && entry.platform->sent ? R"(,"sent":true)" : R"(,"sent":false)";
  // A zero status means no platform answer was recorded, and it is left out.
  if (entry.platform && entry.platform->status != 0) out += R"(,"status":)" + std::to_string(entry.platform->status);
  if (entry.platform && entry.platform->trace_id) {
    out += R"(,"trace_id":)";
    json::write_string(out, *entry.platform->trace_id);
  }
  out += R"(,"caller":)";
  json::write_string(out, entry.caller);
  if (!entry.traceparent.empty()) {
    out += R"(,"traceparent":)";
    json::write_string(out, entry.traceparent);
  }
  out += R"(,"duration_ms":)" + std::to_string(entry.duration_ms) + "}";
  return out;
}

void audit_after(const tools::Tool& tool, const CallRails& rails, const CallSeen& seen,
                 const std::optional<tools::ToolOutcome>& outcome, const api::ApiClient& api,
                 std::chrono::steady_clock::time_point started) {
  // No line is written while the call is only being answered with the consent question.
  if (!rails.audit || seen.verdict == "consent_asked") return;
  // Reads are not recorded unless they were refused.
  if (tool.effect == tools::Effect::Read && !seen.refused) return;
  // A call cancelled by its client after its request went out may still
  // have taken effect: it is recorded as cancelled, with "sent" saying so.
  bool cancelled = api.cancellation() && api.cancellation()->cancelled() && seen.verdict.empty() && !seen.refused &&
                   outcome && outcome->is_error;
  // The first matching case wins. A scope refusal outranks a consent verdict, which outranks a
  // failed decode, so a refused call whose verdict is "declined" is logged as refused_scope.
  std::string_view verdict = seen.refused            ? "refused_scope"
                             : !seen.verdict.empty() ? seen.verdict
                             : !outcome              ? "invalid_arguments"
                             : cancelled             ? "cancelled"
                             : outcome->is_error     ? "error"
                                                     : "ok";
  auto elapsed = std::chrono::steady_clock::now() - started;
  // Targets are passed only when the arguments decoded; otherwise audit_line leaves out repo,
  // group and number.
  rails.audit->write_line(
      audit_line({.tool = tool.name,
                  .targets = seen.decoded ? &seen.targets : nullptr,
                  .outcome = verdict,
                  .platform = &seen.platform,
                  .caller = api.caller_fingerprint(),
                  .traceparent = rails.traceparent,
                  .duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}));
}

}  // namespace qel::rails
