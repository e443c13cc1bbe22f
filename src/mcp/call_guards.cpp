/*
 * Checks and records around a tool call: traceparent validation, the choice between a request's
 * own trace context and the transport's, the refusal text for targets outside the repository
 * scope, and the audit line for one call. The functions share no state, and audit_line escapes its
 * strings through json::write_string.
 */
#include "mcp/call_guards.hpp"

#include "json/write.hpp"

namespace qel::mcp {
namespace {

// Only 0-9 and a-f pass, so upper-case hex is rejected; an empty string passes.
bool lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True for an empty string as well as for one made only of '0'.
bool all_zero(std::string_view s) {
  return s.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> valid_traceparent(std::string_view text) {
  // Length 55 is 2 version + 32 trace + 16 parent + 2 flags digits plus three dashes, which sit at
  // offsets 2, 35 and 52.
  if (text.size() != 55 || text[2] != '-' || text[35] != '-' || text[52] != '-') return std::nullopt;
  std::string_view version = text.substr(0, 2), trace = text.substr(3, 32), parent = text.substr(36, 16),
                   flags = text.substr(53, 2);
  if (!lower_hex(version) || !lower_hex(trace) || !lower_hex(parent) || !lower_hex(flags)) return std::nullopt;
  if (version == "ff" || all_zero(trace) || all_zero(parent)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> request_traceparent(const Message& m, std::string_view transport) {
  // A `_meta.traceparent` that is missing, not a string or malformed falls through to the
  // transport's value.
  if (const json::Value* meta = m.param("_meta"); meta && meta->is_object()) {
    auto given = meta->find("traceparent");
    if (given != meta->end() && given->is_string()) {
      if (auto trace = valid_traceparent(given->get_ref<const std::string&>())) return trace;
    }
  }
  if (transport.empty()) return std::nullopt;
  return valid_traceparent(transport);
}

std::optional<std::string> scope_refusal(const tools::Tool& tool, const tools::CallTargets& targets,
                                         const base::RepoScope& scope) {
  std::string limits = " is outside the repository scope of this server (" + scope.describe() + "); nothing was sent";
  // Repositories are checked before groups, and the first one outside the scope names the refusal;
  // a personal-space target is refused whenever it is set.
  for (const auto& repo : targets.repos) {
    if (!scope.allows_repo(repo)) return std::string(tool.name) + ": repository '" + repo + "'" + limits;
  }
  for (const auto& group : targets.groups) {
    if (!scope.allows_group(group)) return std::string(tool.name) + ": group '" + group + "'" + limits;
  }
  if (targets.own_space) {
    return std::string(tool.name) + ": the caller's personal space" + limits + "; name a group inside the scope";
  }
  // A call whose targets name nothing is refused unless its effect is Read, since it cannot be
  // checked; a read naming nothing passes.
  if (!targets.names_any() && tool.effect != tools::Effect::Read) {
    return std::string(tool.name) +
           " names no repository, so it cannot be checked against the repository scope of "
           "this server (" +
           scope.describe() + "); nothing was sent";
  }
  return std::nullopt;
}

std::string audit_line(const AuditEntry& entry) {
  std::string out = R"({"time":)";
  json::write_string(out, base::AuditLog::utc_now());
  out += R"(,"tool":)";
  json::write_string(out, entry.tool);
  // Only the first repository, or failing that the first group, goes into the line.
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
  // "sent" appears only for a cancelled call, and is false when there is no platform record; a
  // status of 0 is left out.
  if (entry.outcome == "cancelled") out += entry.platform && entry.platform->sent ? R"(,"sent":true)" : R"(,"sent":false)";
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

}  // namespace qel::mcp
