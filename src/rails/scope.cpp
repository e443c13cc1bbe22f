/*
 * Decides whether a call may go out under a repository scope and, if not, builds the one refusal
 * line the assistant reads. Checks run in a fixed order: named repositories, then named groups,
 * then the caller's personal space, then a write that names nothing; the first failure is returned
 * and the rest are skipped.
 */
#include "rails/scope.hpp"

namespace qel::rails {

std::optional<std::string> scope_refusal(const tools::Tool& tool, const tools::CallTargets& targets,
                                         const RepoScope& scope) {
  std::string limits = " is outside the repository scope of this server (" + scope.describe() + "); nothing was sent";
  for (const auto& repo : targets.repos) {
    if (!scope.allows_repo(repo)) return std::string(tool.name) + ": repository '" + repo + "'" + limits;
  }
  for (const auto& group : targets.groups) {
    if (!scope.allows_group(group)) return std::string(tool.name) + ": group '" + group + "'" + limits;
  }
  if (targets.own_space) {
    return std::string(tool.name) + ": the caller's personal space" + limits + "; name a group inside the scope";
  }
  // A read that names nothing passes; its list answers are trimmed to the scope later through the
  // render policy's entry filter.
  if (!targets.names_any() && tool.effect != tools::Effect::Read) {
    return std::string(tool.name) +
           " names no repository, so it cannot be checked against the repository scope of "
           "this server (" +
           scope.describe() + "); nothing was sent";
  }
  return std::nullopt;
}

}  // namespace qel::rails
