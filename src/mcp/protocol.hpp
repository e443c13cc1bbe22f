#pragma once
// The protocol core: one decoded JSON-RPC message in, what to answer out.
//
// It knows both eras of MCP (the `initialize` handshake of 2025-11-25 and
// earlier, and the stateless 2026-07-28 revision whose requests carry their
// version in `_meta`), the tool table and how results are written. It knows
// nothing of where messages come from: no file descriptor, socket, thread or
// clock appears here. A transport
//   - frames bytes into messages (parse_message) and hands each to handle(),
//   - sends Step::answer lines, runs Step::run (a tool call that waits on the
//     platform) wherever it likes with the platform client of that request,
//   - carries out Step::cancel and ends the connection on Step::fail.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/audit_log.hpp"
#include "mcp/era_rules.hpp"
#include "mcp/jsonrpc.hpp"
#include "rails/consent.hpp"
#include "rails/rail.hpp"
#include "tools/selection.hpp"

namespace qel::mcp {

// One message to send back, and what a transport may want to know about it
// (HTTP derives its status code from it).
struct Answer {
  std::string line;  // a whole JSON-RPC message, without a line feed
  Era era = Era::Legacy;
  int error_code = 0;  // the JSON-RPC error code; 0 for a result
  // The request itself was unusable as a modern request: its version is
  // unsupported, or a required `_meta` field is missing.
  bool bad_envelope = false;
  bool tool_failed = false;  // a call result with isError true
};

// The state of the one legacy connection a message belongs to. stdio keeps
// one for the process; a stateless transport passes a fresh one that is
// already initialized.
struct LegacyConnection {
  bool initialized = false;
  // The client declared form elicitation at `initialize`: a call may ask it
  // a question, where the transport can carry one (see ClientRequests).
  bool client_elicits = false;
  // A modern request has been served: the peer speaks the stateless
  // revision, so the rule that the first message must be `initialize` no
  // longer applies.
  bool modern_seen = false;
};

// The part of a tool call that waits on the platform; it never throws.
using ToolRun = std::function<Answer(const api::ApiClient&)>;
// Makes the run of one tool with given arguments (resource reads and prompts
// call tools this way, possibly while they already run).
using ToolRunMaker = std::function<ToolRun(std::string_view tool, json::Value arguments)>;

struct Step {
  enum class Kind {
    Ignore,  // nothing to send (a notification, a response)
    Answer,  // send `answer`
    Run,     // run `run` and send what it returns, unless the call is cancelled first
    Cancel,  // cancel the running call whose id is `request_id`
    Fail,    // end the connection: `failure` is the error
  };
  Kind kind = Kind::Ignore;
  Answer answer;
  ToolRun run;
  std::string request_id;  // Run: the id the answer belongs to; Cancel: the id to stop
  std::string failure;
  // Answers sent before the legacy handshake completed name the step that a
  // write failure would be reported for ("sending initialize response", ...).
  std::string_view handshake_step;
  bool opened_legacy_session = false;  // this answer completed an `initialize`
  // Run: the JSON text of the call's progress token, when the client asked
  // for progress and the tool reports it (long downloads).
  std::optional<std::string> progress_token;
};

// Sends the client a request of the server's own (rails/rail.hpp).
using rails::ClientRequests;
// The consent rail's settings and modes (rails/consent.hpp).
using rails::ConfirmMode;
using rails::ConsentOptions;

struct ProtocolOptions {
  tools::Selection tools = tools::Selection::all();
  // Whether handshake-era listings carry the tools' annotations (the
  // stateless revision's always do).
  bool legacy_annotations = false;
  // A successful result text longer than this is cut (0: no limit).
  std::size_t max_output_bytes = 0;
  // Whether handshake-era listings carry output schemas and results their
  // structured content (the stateless revision's always do).
  bool structured_output = false;
  // The repositories and groups calls may name; lists are filtered to them.
  std::optional<rails::RepoScope> repos;
  // Strip hidden characters and Markdown comments from text people wrote.
  bool strip_untrusted_text = false;
  // Where write calls and refused calls are recorded, if anywhere.
  base::AuditLog* audit = nullptr;
  // Which calls need a person's consent, and what to do when none can be asked.
  ConsentOptions consent;
  // Whether handshake-era sessions are offered resource templates, prompts
  // and (with either) argument completion; stateless-revision sessions
  // always are. Off, the handshake answers stay those of a tools-only server.
  bool legacy_resources = false;
  bool legacy_prompts = false;
  // The view answers are written in, and their output schemas listed in.
  json::Answers answers = json::Answers::Full;
};



// How one incoming message is to be taken.
struct Incoming {
  // The message, or nullptr when the bytes were no JSON-RPC message.
  const Message* message = nullptr;
  // The bytes as received, quoted in the handshake failure text.
  std::string_view raw;
  // The transport already knows the request is meant as a modern one (an
  // HTTP request whose MCP-Protocol-Version header names the revision): a
  // missing `_meta` is then an error rather than a sign of the legacy era.
  bool modern_by_transport = false;
  // Narrows the server's own tool selection for this request (per-request
  // HTTP headers); nullptr keeps the server's selection.
  const tools::Selection* narrowed_tools = nullptr;
  // Narrows the server's repository scope for this request (an HTTP
  // caller's X-QEL-Repos); nullptr keeps the server's.
  const rails::RepoScope* narrowed_repos = nullptr;
  // The request's trace context when the transport has settled it already
  // (request_traceparent: the call's own `_meta.traceparent` first, then the
  // HTTP header; checked, empty for none). Unset, the core reads the call's
  // `_meta.traceparent` itself.
  std::optional<std::string_view> traceparent;
  // Where a handshake-era call may ask its client (consent); nullptr when
  // the transport cannot carry a request to the client.
  const ClientRequests* client_requests = nullptr;
  // The view this request's answers and listing take (an HTTP caller's
  // X-QEL-Answers); nullptr keeps the server's.
  const json::Answers* answers = nullptr;
};

class Protocol {
 public:
  explicit Protocol(ProtocolOptions options = {});

  Step handle(const Incoming& incoming, LegacyConnection& connection) const;

  const ProtocolOptions& options() const { return options_; }

 private:
  Step handle_legacy(const Message& m, const Incoming& incoming, LegacyConnection& connection) const;
  Step handle_modern(const Message& m, const Incoming& incoming, LegacyConnection& connection) const;
  Step handle_notification(const Message& m) const;
  Step tool_call(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection,
                 const LegacyConnection& connection) const;
  tools::Selection selection_for(const Incoming& incoming) const;
  // Resources, completion and prompts (resources.cpp, completion.cpp,
  // prompts.cpp): what is offered in an era, and the methods that serve them.
  bool offers_resources(Era era) const;
  bool offers_prompts(Era era) const;
  std::optional<rails::RepoScope> scope_for(const Incoming& incoming) const;
  std::string capabilities_json(Era era, const tools::Selection& selection) const;
  std::string instructions_for(Era era, const Incoming& incoming) const;
  Step resource_method(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection,
                       const LegacyConnection& connection) const;
  Step completion(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection) const;
  Step prompt_method(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection,
                     const LegacyConnection& connection) const;
  // Runs of tools through the same path as a tools/call of the request
  // `origin` (guard rails, rendering, output limit): what a resource read or
  // a prompt embeds is what the tool answers. The maker keeps copies of what
  // it needs, so it may be used while the request runs.
  ToolRunMaker run_maker(const Message& origin, const Incoming& incoming, Era era, const tools::Selection& selection,
                         const LegacyConnection& connection) const;
  json::Answers answers_for(const Incoming& incoming) const;
  json::OutputShape output_shape(const Incoming& incoming) const;

  ProtocolOptions options_;
};

}  // namespace qel::mcp
