#pragma once
// The repository scope rail. Before anything is sent, a call that names a
// repository or group outside the scope (the operator's, narrowed by an HTTP
// caller's own) is refused; on the way out, list answers lose the entries
// that lie outside it (the scope is the render policy's entry filter).
#include <optional>
#include <string>

#include "rails/rail.hpp"
#include "rails/repo_scope.hpp"
#include "tools/tool.hpp"

namespace qel::rails {

// Why a call with these targets may not go out under `scope`, as the one line
// the assistant reads, or nothing when it may.
std::optional<std::string> scope_refusal(const tools::Tool& tool, const tools::CallTargets& targets,
                                         const RepoScope& scope);

// On the way out, list entries outside the scope are dropped.
inline void scope_shape(const CallRails& rails, json::RenderPolicy& policy) {
  if (rails.scope) policy.entries = &*rails.scope;
}

}  // namespace qel::rails
