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

namespace {

// The rails that look at the call's targets before anything is sent: the
// scope, then consent. An outcome ends the call with it. Only a call that a
// rail needs to see has its targets worked out: a plain call pays nothing.
std::optional<tools::ToolOutcome> before(const tools::Tool& tool, const tools::PreparedCall& prepared,
                                         const json::Value& args, const CallRails& rails, const api::ApiClient& api,
                                         CallSeen& seen) {
  if (!rails.scope && !rails.audit && !rails.consent) return std::nullopt;
  seen.targets = prepared.targets();
  seen.decoded = true;
  if (rails.scope) {
    if (auto refusal = scope_refusal(tool, seen.targets, *rails.scope)) {
      seen.refused = true;
      return tools::ToolOutcome{std::move(*refusal), true};
    }
  }
  return consent_before(tool, seen.targets, args, rails, api, seen);
}

}  // namespace

RailedCall run_with_rails(const tools::Tool& tool, const json::Value& args, const CallRails& rails,
                          const api::ApiClient& api, CallSeen& seen) {
  RailedCall call;
  auto started = std::chrono::steady_clock::now();
  try {
    auto prepared = tool.prepare(args);
    if (!prepared) {
      call.param_error = std::move(prepared).error();
    } else {
      call.outcome = before(tool, **prepared, args, rails, api, seen);
      if (!call.outcome) call.outcome = (*prepared)->run(api, render_policy(rails));
    }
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
