#pragma once
// One tool call through its rails (rails/rail.hpp): the rails that look at
// the call's targets before anything is sent, the tool itself with its
// answer shown in the policy the rails shape, and the audit after it.
#include <optional>
#include <string>

#include "api/client.hpp"
#include "json/render_policy.hpp"
#include "rails/rail.hpp"
#include "tools/tool.hpp"

namespace qel::rails {

// What a call came to.
struct RailedCall {
  // Nothing when the arguments did not fit the tool's input record (or made
  // no sense): `param_error` then says why, and nothing was sent.
  std::optional<tools::ToolOutcome> outcome;
  std::string param_error;
  // The members of an InputRequiredResult to answer with instead (consent
  // asked through the client's retry); empty otherwise.
  std::string input_required;
};

// The policy a call's answers are shown in: the scope's entry filter,
// content safety and the view, each from its rail.
json::RenderPolicy render_policy(const CallRails& rails);

// Runs `tool` with `args` through `rails`. `seen` collects what the rails saw
// (its `platform` record must be the one `api` notes answers in). A tool
// that throws (it should not) still comes to an outcome.
RailedCall run_with_rails(const tools::Tool& tool, const json::Value& args, const CallRails& rails,
                          const api::ApiClient& api, CallSeen& seen);

}  // namespace qel::rails
