#include "rails/run.hpp"

#include <chrono>
#include <exception>

#include "rails/audit.hpp"
#include "rails/content_safety.hpp"
#include "rails/scope.hpp"

namespace qel::rails {

json::RenderPolicy render_policy(const CallRails& rails) {
  json::RenderPolicy policy;
  scope_shape(rails, policy);
  content_safety_shape(rails, policy);
  policy.answers = rails.answers;
  return policy;
}

RailedCall run_with_rails(const tools::Tool& tool, const json::Value& args, const CallRails& rails,
                          const api::ApiClient& api, CallSeen& seen) {
  RailedCall call;
  auto started = std::chrono::steady_clock::now();
  const json::RenderPolicy policy = render_policy(rails);
  // Built only when a rail needs to see the targets: a plain call pays nothing.
  std::optional<tools::CallGate> gate;
  if (rails.scope || rails.audit || rails.consent) {
    gate.emplace([&](const tools::CallTargets& targets) -> std::optional<tools::ToolOutcome> {
      seen.targets = targets;
      seen.decoded = true;
      if (rails.scope) {
        if (auto refusal = scope_refusal(tool, targets, *rails.scope)) {
          seen.refused = true;
          return tools::ToolOutcome{std::move(*refusal), true};
        }
      }
      return consent_before(tool, targets, args, rails, api, seen);
    });
  }
  try {
    call.outcome = tool.call(api, args, policy, call.param_error, gate ? &*gate : nullptr);
  } catch (const std::exception& ex) {
    call.outcome = tools::ToolOutcome{std::string("内部错误：") + ex.what(), true};
  } catch (...) {
    call.outcome = tools::ToolOutcome{"内部错误", true};
  }
  if (call.outcome && call.outcome->invalid_params) {
    call.param_error = std::move(call.outcome->text);
    call.outcome.reset();
  }
  audit_after(tool, rails, seen, call.outcome, api, started);
  call.input_required = std::move(seen.input_required);
  return call;
}

}  // namespace qel::rails
