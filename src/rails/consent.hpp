#pragma once
// Consent before destructive calls. In the stateless revision the server
// cannot hold a call open while a person decides, so it answers the call
// with an InputRequiredResult: one form elicitation asking to allow it, and
// a requestState the client echoes on its retry. The state is the server's
// memory of what was asked, kept by the client: HMAC-SHA256 under the
// server's key binds the tool, a digest of all the arguments, the caller and
// an expiry, so no client can edit it, use it for another call or caller, or
// keep it past its five minutes. An accepted state allows one call: the
// process remembers it as spent until it expires. Replicas sharing the key
// accept each other's states, but each remembers only what it spent itself.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/parse.hpp"
#include "tools/tool.hpp"

namespace qel::rails {

enum class ConfirmMode { Off, Destructive, Writes };

// How long a state may be used after it was issued: the time a person
// takes to decide, and no more, since until then a replica that did not
// see it spent would take it again.
inline constexpr std::int64_t kStateLifetimeSeconds = 300;

// The accepted states this process has used, until they expire. Thread-safe.
class SpentStates {
 public:
  // Records `state` as spent at `now`; false when it was spent already.
  bool spend(std::string_view state, std::int64_t now);

 private:
  std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> until_;  // state -> when it can be forgotten
};

struct ConsentOptions {
  ConfirmMode mode = ConfirmMode::Off;
  bool fallback_allow = false;  // a client that cannot be asked: run (true) or refuse
  std::string key;              // the requestState key
  std::shared_ptr<SpentStates> spent = std::make_shared<SpentStates>();
};

// Whether a call of `tool` needs a person's consent: `destructive` covers the
// tools whose row says Destroy (merging a pull request among them), `writes`
// every tool that is not a read.
bool needs_consent(ConfirmMode mode, const tools::Tool& tool);

// The key from `path` (its bytes, at least 32), or a random one when empty.
struct StateKey {
  std::string bytes;
};
Result<StateKey, std::string> load_state_key(const std::string& path);

// What binds a state to one call.
struct ConsentSubject {
  std::string_view tool;
  std::string args_digest;  // hex SHA-256 of the arguments' canonical JSON
  std::string caller;       // the token's fingerprint
};

std::string arguments_digest(const json::Value& args);

// A state for `subject`, valid until `expires` (Unix seconds).
std::string make_state(const std::string& key, const ConsentSubject& subject, std::int64_t expires);

// Nothing when `state` is the server's own, unexpired at `now`, and for this
// very subject; else why not, in a short English phrase.
std::optional<std::string> state_problem(const std::string& key, std::string_view state, const ConsentSubject& subject,
                                         std::int64_t now);

// The question put to the person: the tool and its target, then every
// argument the call gives that the tool takes (what decides its effect:
// force, merge style, branches, ids, numbers), each value quoted with the
// characters a person could not see or that would reorder the text shown
// escaped, and long values cut with a marker.
std::string consent_question(const tools::Tool& tool, const tools::CallTargets& targets, const json::Value& args);

// The params of the elicitation/create request asking to allow the call: a
// form with one required boolean, `confirm`.
std::string consent_question_params(const tools::Tool& tool, const tools::CallTargets& targets,
                                    const json::Value& args);

// Whether an elicitation result accepts: action "accept" with `confirm`
// ticked. Declined, cancelled, unticked or malformed results do not.
bool elicitation_accepted(const json::Value& result);

// The members of the InputRequiredResult asking to allow the call (without
// braces): inputRequests with one form elicitation, and requestState.
std::string consent_request_members(const tools::Tool& tool, const tools::CallTargets& targets,
                                    const json::Value& args, const std::string& state);

// The client's answer to that elicitation in `inputResponses`: accepted
// (the box ticked), or not (declined, cancelled, unticked or missing).
bool consent_given(const json::Value* input_responses);

// Whether the client's capabilities (`_meta`) let us ask with a form.
bool can_elicit_form(const json::Value* client_capabilities);

struct CallRails;
struct CallSeen;

// The consent rail, before anything is sent: nothing when the call may go
// on as far as consent goes; else the outcome to answer with (or, through
// `seen.input_required`, the question to ask).
std::optional<tools::ToolOutcome> consent_before(const tools::Tool& tool, const tools::CallTargets& targets,
                                                 const json::Value& args, const CallRails& rails,
                                                 const api::ApiClient& api, CallSeen& seen);

}  // namespace qel::rails
