#pragma once
// The guard rails of one tool call, all off unless the operator turns them
// on. Each rail lives in a file of its own and takes part at one or more of
// three points of a call (rails/run.cpp runs them in this order):
//
//   before(targets)   once the arguments are decoded, before anything is
//                     sent: the repository scope, then consent, may refuse
//   shape(policy)     what the answer passes through on its way out: the
//                     scope's entry filter, content safety, the compact view
//   after(outcome)    once the call is over: the audit line; the output cap
//                     when the answer is written
//
// CallRails is what a call's rails are set to (settled by the protocol core
// from the operator's options and the request); CallSeen is what they saw of
// the call as it went.
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/audit_log.hpp"
#include "json/compact_fields.hpp"
#include "rails/consent.hpp"
#include "rails/repo_scope.hpp"
#include "tools/tool.hpp"

namespace qel::rails {

// A connection on which the server may send a request of its own to the
// client in the middle of a call and wait for the answer: a handshake-era
// stream open both ways (stdio). The transport owns the ids and the waiting.
class ClientRequests {
 public:
  virtual ~ClientRequests() = default;
  // The client's result for `method` with `params_json`; nothing when it
  // answered with an error, went away, or `cancel` fired first.
  virtual std::optional<json::Value> request(std::string_view method, std::string params_json,
                                             const api::Cancellation* cancel) const = 0;
};

struct CallRails {
  std::optional<RepoScope> scope;
  bool strip_text = false;
  base::AuditLog* audit = nullptr;
  std::string traceparent;  // checked
  // Consent: the operator's settings (nullptr when off), whether this client
  // can be asked with a form, and what its retry brought back.
  const ConsentOptions* consent = nullptr;
  bool can_elicit = false;
  // Why it cannot, in the answer that says no question was asked.
  std::string_view cannot_ask_why = "it declared no form elicitation";
  // Set when the client is asked with a request of our own (handshake era)
  // rather than through an InputRequiredResult.
  const ClientRequests* ask_client = nullptr;
  std::optional<std::string> request_state;
  bool consent_given = false;
  json::Answers answers = json::Answers::Full;
  bool any() const {
    return scope || strip_text || audit || !traceparent.empty() || consent || answers != json::Answers::Full;
  }
};

// What the call went through: its targets and the platform's answer, for
// the audit line.
struct CallSeen {
  tools::CallTargets targets;
  bool decoded = false;
  bool refused = false;
  std::string_view verdict;    // set when the call was stopped for want of consent
  std::string input_required;  // the members of an InputRequiredResult to answer with
  api::CallRecord platform;
};

}  // namespace qel::rails
