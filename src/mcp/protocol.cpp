#include "mcp/protocol.hpp"

#include <chrono>
#include <exception>

#include "json/reader.hpp"
#include "json/write.hpp"
#include "mcp/call_guards.hpp"
#include "mcp/legacy_era.hpp"
#include "mcp/modern_era.hpp"
#include "mcp/tool_calls.hpp"

namespace qel::mcp {
namespace {

Step answer(std::string line, Era era, int error_code = 0) {
  Step s;
  s.kind = Step::Kind::Answer;
  s.answer = {std::move(line), era, error_code};
  return s;
}

Step error(const Message& m, Era era, int code, std::string_view message) {
  return answer(error_line(m.id, code, message), era, code);
}

const tools::Tool* find_tool(std::string_view name, const tools::Selection& selection) {
  const auto& table = tools::all_tools();
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (table[row].name == name) return selection.contains(row) ? &table[row] : nullptr;
  }
  return nullptr;
}

// The longest run of whole elements from the start of the compact JSON array
// `list` that is at most `limit` bytes long as an array, and how many
// elements it keeps of how many.
struct ListPrefix {
  std::string json;
  std::size_t kept = 0, total = 0;
};

ListPrefix list_prefix(std::string_view list, std::size_t limit) {
  json::Reader reader(list);
  ListPrefix prefix;
  std::size_t kept = 0;  // where the last element that fits ends
  bool fits = true;
  reader.array([&] {
    if (!reader.skip()) return false;
    ++prefix.total;
    std::size_t end = list.size() - reader.remaining();
    if (fits && end + 1 <= limit) {
      kept = end;
      ++prefix.kept;
    } else {
      fits = false;
    }
    return true;
  });
  if (kept == 0) {
    prefix.json = "[]";
  } else {
    prefix.json = list.substr(0, kept);
    prefix.json += ']';
  }
  return prefix;
}

// A list answer cut to `limit`: the structured content keeps the entries
// that fit and says how many it left out, and the text's note says the same.
void cut_list(tools::ToolOutcome& outcome, std::size_t limit, bool structured) {
  ListPrefix prefix = list_prefix(outcome.text, limit);
  std::size_t omitted = prefix.total - prefix.kept;
  if (structured) {
    std::string members = outcome.list_members;
    members += R"(,")";
    members += json::kTruncatedProperty;
    members += R"(":true,")";
    members += json::kOmittedProperty;
    members += R"(":)";
    members += std::to_string(omitted);
    append_structured_list(outcome.structured, prefix.json, members);
  }
  outcome.text = cap_output(std::move(outcome.text), limit,
                            std::to_string(omitted) + " of " + std::to_string(prefix.total) + " entries left out");
}

// The guard rails of one call, settled when the request is taken.
struct CallGuards {
  std::optional<base::RepoScope> scope;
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

// What the tool's call went through: its targets and the platform's answer,
// for the audit line.
struct Guarded {
  tools::CallTargets targets;
  bool decoded = false;
  bool refused = false;
  std::string_view verdict;    // set when the call was stopped for want of consent
  std::string input_required;  // the members of an InputRequiredResult to answer with
  api::CallRecord platform;
};

// Whether the call may go on as far as consent goes; else the outcome to
// answer with (or, through `seen.input_required`, the question to ask).
std::optional<tools::ToolOutcome> consent_check(const tools::Tool& tool, const tools::CallTargets& targets,
                                                const json::Value& args, const CallGuards& guards,
                                                const api::ApiClient& api, Guarded& seen) {
  if (!guards.consent || !needs_consent(guards.consent->mode, tool)) return std::nullopt;
  std::string name(tool.name);
  if (!guards.can_elicit) {
    if (guards.consent->fallback_allow) return std::nullopt;
    seen.verdict = "denied";
    return tools::ToolOutcome{name +
                                  " needs a person's consent on this server, and this client cannot be asked for it "
                                  "(" + std::string(guards.cannot_ask_why) + "); nothing was sent",
                              true};
  }
  if (guards.ask_client) {
    // The call waits here for the person's answer; a cancelled call ends the
    // wait, and its answer is never sent.
    auto answer = guards.ask_client->request("elicitation/create", consent_question_params(tool, targets, args),
                                             api.cancellation());
    if (answer && elicitation_accepted(*answer)) return std::nullopt;
    seen.verdict = "declined";
    return tools::ToolOutcome{name + " was not allowed by the user; nothing was sent", true};
  }
  ConsentSubject subject{tool.name, arguments_digest(args), api.caller_fingerprint()};
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!guards.request_state) {
    seen.verdict = "consent_asked";
    seen.input_required = consent_request_members(
        tool, targets, args, make_state(guards.consent->key, subject, now + kStateLifetimeSeconds));
    return tools::ToolOutcome{"", false};
  }
  if (auto problem = state_problem(guards.consent->key, *guards.request_state, subject, now)) {
    seen.verdict = "refused_state";
    return tools::ToolOutcome{name + ": the consent state was refused because " + *problem + "; nothing was sent",
                              true};
  }
  if (!guards.consent_given) {
    seen.verdict = "declined";
    return tools::ToolOutcome{name + " was not allowed by the user; nothing was sent", true};
  }
  // One consent, one call: a replayed state would run it again.
  if (!guards.consent->spent->spend(*guards.request_state, now)) {
    seen.verdict = "refused_state";
    return tools::ToolOutcome{
        name + ": the consent state was refused because it was used already (one consent allows one call; "
               "call again without it to ask again); nothing was sent",
        true};
  }
  return std::nullopt;
}

void write_audit(const tools::Tool& tool, const CallGuards& guards, const Guarded& seen,
                 const std::optional<tools::ToolOutcome>& outcome, const api::ApiClient& api,
                 std::chrono::steady_clock::time_point started) {
  if (!guards.audit || seen.verdict == "consent_asked") return;
  // Reads are not recorded unless they were refused.
  if (tool.effect == tools::Effect::Read && !seen.refused) return;
  // A call cancelled by its client after its request went out may still
  // have taken effect: it is recorded as cancelled, with "sent" saying so.
  bool cancelled = api.cancellation() && api.cancellation()->cancelled() && seen.verdict.empty() && !seen.refused &&
                   outcome && outcome->is_error;
  std::string_view verdict = seen.refused            ? "refused_scope"
                             : !seen.verdict.empty() ? seen.verdict
                             : !outcome              ? "invalid_arguments"
                             : cancelled             ? "cancelled"
                             : outcome->is_error     ? "error"
                                                     : "ok";
  auto elapsed = std::chrono::steady_clock::now() - started;
  guards.audit->write_line(
      audit_line({.tool = tool.name,
                  .targets = seen.decoded ? &seen.targets : nullptr,
                  .outcome = verdict,
                  .platform = &seen.platform,
                  .caller = api.caller_fingerprint(),
                  .traceparent = guards.traceparent,
                  .duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}));
}

// Runs a tool and writes its answer; a tool that throws (it should not)
// still gets an answer rather than taking the process down.
Answer run_tool(const tools::Tool& tool, const std::string& id, const json::Value& args, Era era,
                std::size_t max_output_bytes, bool structured, const CallGuards& guards,
                const api::ApiClient& plain_api) {
  std::optional<tools::ToolOutcome> outcome;
  std::string param_error;
  auto started = std::chrono::steady_clock::now();
  Guarded seen;
  json::RenderPolicy policy{.strip_text = guards.strip_text,
                            .scope = guards.scope ? &*guards.scope : nullptr,
                            .answers = guards.answers};
  const api::ApiClient api = guards.any() ? plain_api.with_context({.policy = policy.active() ? &policy : nullptr,
                                                                    .traceparent = guards.traceparent,
                                                                    .record = &seen.platform})
                                          : plain_api;
  // Built only when a rail needs to see the targets: a plain call pays nothing.
  std::optional<tools::CallGate> gate;
  if (guards.scope || guards.audit || guards.consent) {
    gate.emplace([&](const tools::CallTargets& targets) -> std::optional<tools::ToolOutcome> {
      seen.targets = targets;
      seen.decoded = true;
      if (guards.scope) {
        if (auto refusal = scope_refusal(tool, targets, *guards.scope)) {
          seen.refused = true;
          return tools::ToolOutcome{std::move(*refusal), true};
        }
      }
      return consent_check(tool, targets, args, guards, api, seen);
    });
  }
  try {
    outcome = tool.call(api, args, param_error, gate ? &*gate : nullptr);
  } catch (const std::exception& ex) {
    outcome = tools::ToolOutcome{std::string("内部错误：") + ex.what(), true};
  } catch (...) {
    outcome = tools::ToolOutcome{"内部错误", true};
  }
  if (outcome && outcome->invalid_params) {
    param_error = std::move(outcome->text);
    outcome.reset();
  }
  write_audit(tool, guards, seen, outcome, api, started);
  if (!seen.input_required.empty()) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{)" + seen.input_required;
    line += modern_input_required_tail();
    line += "}}";
    return {std::move(line), era};
  }
  if (!outcome) {
    std::string text = "failed to deserialize parameters: " + param_error;
    // The handshake era answers arguments that do not fit with a protocol
    // error; the stateless revision asks for a tool error instead, which a
    // model reads and can correct its arguments from.
    if (era == Era::Legacy) return {error_line(id, kInvalidParams, text), era, kInvalidParams};
    outcome = tools::ToolOutcome{std::move(text), true};
  }
  // Error texts are short and must stay whole; only results are capped.
  if (max_output_bytes > 0 && !outcome->is_error &&
      outcome->text.size() + outcome->list_members.size() > max_output_bytes) {
    // Structured content must stay whole JSON: a list keeps the elements
    // that fit in the limit, a record stays as it is.
    if (outcome->form == tools::ToolOutcome::Form::List) {
      cut_list(*outcome, max_output_bytes, structured);
    } else {
      if (structured && outcome->form == tools::ToolOutcome::Form::Record) outcome->structured = outcome->text;
      outcome->text = cap_output(std::move(outcome->text), max_output_bytes);
    }
    outcome->form = tools::ToolOutcome::Form::Text;  // cut short and with a note: no longer JSON
  } else if (outcome->form == tools::ToolOutcome::Form::List && !outcome->list_members.empty()) {
    // A list with members beside its entries is shown as that object, in
    // the text as in the structured content.
    std::string whole;
    append_structured_list(whole, outcome->text, outcome->list_members);
    outcome->text = std::move(whole);
    outcome->form = tools::ToolOutcome::Form::Record;
  }
  return {call_result_line(id, *outcome, era == Era::Modern, structured), era, 0, false, outcome->is_error};
}

}  // namespace

std::string cap_output(std::string text, std::size_t limit, std::string_view detail) {
  if (text.size() <= limit) return text;
  // The note's length depends on the count it reports: settle both.
  std::string note;
  std::size_t keep = limit;
  for (int round = 0; round < 3; ++round) {
    keep = limit > note.size() ? limit - note.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
    note = "\n[output truncated: " + std::to_string(text.size() - keep) + " more bytes not shown";
    if (!detail.empty()) {
      note += "; ";
      note += detail;
    }
    note += "; narrow the arguments or fetch the rest page by page]";
  }
  text.resize(keep);
  text += note;
  return text;
}

Protocol::Protocol(ProtocolOptions options) : options_(std::move(options)) {}

json::Answers Protocol::answers_for(const Incoming& incoming) const {
  return incoming.answers ? *incoming.answers : options_.answers;
}

json::OutputShape Protocol::output_shape(const Incoming& incoming) const {
  return {.compact = answers_for(incoming) == json::Answers::Compact, .capped = options_.max_output_bytes > 0};
}

tools::Selection Protocol::selection_for(const Incoming& incoming) const {
  return incoming.narrowed_tools ? options_.tools & *incoming.narrowed_tools : options_.tools;
}

Step Protocol::handle(const Incoming& incoming, LegacyConnection& connection) const {
  if (!incoming.message) {
    Step s = answer(error_line("null", kParseError, "Parse error"), Era::Legacy, kParseError);
    if (!connection.initialized) s.handshake_step = "sending error response";
    return s;
  }
  const Message& m = *incoming.message;
  if (incoming.modern_by_transport || names_protocol_version(m)) return handle_modern(m, incoming, connection);
  return handle_legacy(m, incoming, connection);
}

Step Protocol::handle_legacy(const Message& m, const Incoming& incoming, LegacyConnection& connection) const {
  bool request = m.kind == Message::Kind::Request;
  if (!connection.initialized) {
    // Before the handshake only `ping` and `initialize` are taken, unless the
    // peer has already shown that it speaks the stateless revision.
    if (request && m.method == "ping") {
      Step s = answer(result_line(m.id, "{}"), Era::Legacy);
      s.handshake_step = "sending pre-init ping response";
      return s;
    }
    if (request && m.method == "initialize") {
      Step s = answer(result_line(m.id, initialize_result(m.params, capabilities_json(Era::Legacy, selection_for(incoming)),
                                                         instructions_for(Era::Legacy, incoming))),
                      Era::Legacy);
      s.handshake_step = "sending initialize response";
      s.opened_legacy_session = true;
      connection.initialized = true;
      connection.client_elicits = can_elicit_form(m.param("capabilities"));
      return s;
    }
    if (!connection.modern_seen) {
      Step s;
      s.kind = Step::Kind::Fail;
      s.failure = "expect initialized request, but received: " + std::string(incoming.raw);
      return s;
    }
    if (request) {
      return error(m, Era::Modern, kInvalidParams,
                   "missing required _meta field io.modelcontextprotocol/protocolVersion "
                   "(send it with every request, or `initialize` first)");
    }
  }
  if (m.kind == Message::Kind::Notification) return handle_notification(m);
  if (!request) return {};

  const tools::Selection selection = selection_for(incoming);
  if (m.method == "tools/list") {
    std::string tools =
        tool_list_json(selection, options_.legacy_annotations, options_.structured_output, output_shape(incoming));
    return answer(result_line(m.id, "{\"tools\":" + tools + "}"), Era::Legacy);
  }
  if (m.method == "tools/call") return tool_call(m, incoming, Era::Legacy, selection, connection);
  if (m.method == "initialize") {
    return answer(result_line(m.id, initialize_result(m.params, capabilities_json(Era::Legacy, selection),
                                                      instructions_for(Era::Legacy, incoming))),
                  Era::Legacy);
  }
  if (m.method.starts_with("resources/") && offers_resources(Era::Legacy)) {
    return resource_method(m, incoming, Era::Legacy, selection, connection);
  }
  if (m.method.starts_with("prompts/") && offers_prompts(Era::Legacy)) {
    return prompt_method(m, incoming, Era::Legacy, selection, connection);
  }
  if (m.method == "completion/complete" && (offers_resources(Era::Legacy) || offers_prompts(Era::Legacy))) {
    return completion(m, incoming, Era::Legacy, selection);
  }
  if (auto fixed = fixed_legacy_result(m.method)) return answer(result_line(m.id, *fixed), Era::Legacy);
  return error(m, Era::Legacy, kMethodNotFound, m.method);
}

Step Protocol::handle_modern(const Message& m, const Incoming& incoming, LegacyConnection& connection) const {
  connection.modern_seen = true;
  if (m.kind == Message::Kind::Notification) return handle_notification(m);
  if (m.kind != Message::Kind::Request) return {};

  int code = 0;
  if (auto problem = envelope_error(m, code)) {
    Step s = answer(std::move(*problem), Era::Modern, code);
    s.answer.bad_envelope = true;
    return s;
  }
  const tools::Selection selection = selection_for(incoming);
  if (m.method == "server/discover") {
    bool per_caller = incoming.narrowed_tools || incoming.narrowed_repos;
    return answer(result_line(m.id, discover_result(capabilities_json(Era::Modern, selection),
                                                    instructions_for(Era::Modern, incoming), per_caller)),
                  Era::Modern);
  }
  if (m.method == "tools/list") {
    // A list narrowed by the caller's own headers is the caller's alone.
    bool per_caller = incoming.narrowed_tools != nullptr || incoming.answers != nullptr;
    return answer(
        result_line(m.id, modern_list_result(tool_list_json(selection, true, true, output_shape(incoming)), per_caller)),
        Era::Modern);
  }
  if (m.method == "tools/call") return tool_call(m, incoming, Era::Modern, selection, connection);
  if (m.method.starts_with("resources/")) return resource_method(m, incoming, Era::Modern, selection, connection);
  if (m.method.starts_with("prompts/")) return prompt_method(m, incoming, Era::Modern, selection, connection);
  if (m.method == "completion/complete") return completion(m, incoming, Era::Modern, selection);
  // Only what server/discover declares is served here: the handshake-era
  // methods (initialize, ping, logging/setLevel, subscriptions) are gone from
  // this revision.
  return error(m, Era::Modern, kMethodNotFound, "Method not found: " + m.method);
}

Step Protocol::handle_notification(const Message& m) const {
  if (m.method != "notifications/cancelled") return {};
  const json::Value* id = m.param("requestId");
  auto text = id ? id_text(*id) : std::nullopt;
  if (!text) return {};  // a malformed cancellation is ignored
  Step s;
  s.kind = Step::Kind::Cancel;
  s.request_id = std::move(*text);
  return s;
}

Step Protocol::tool_call(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection,
                         const LegacyConnection& connection) const {
  const json::Value* name = m.param("name");
  if (!name || !name->is_string()) {
    return error(m, era, kInvalidParams, "failed to deserialize parameters: missing field `name`");
  }
  // The stateless revision removed task-based invocation: there a `task`
  // member is ignored like any unknown parameter.
  const json::Value* task = era == Era::Modern ? nullptr : m.param("task");
  bool wants_task = task && !task->is_null();
  const tools::Tool* tool = find_tool(name->get_ref<const std::string&>(), selection);
  if (tool && wants_task) return error(m, era, kInvalidParams, "Tool does not support task-based invocation");
  if (!tool && wants_task) return error(m, era, kInternalError, "Task processing not implemented");
  if (!tool) return error(m, era, kInvalidParams, "tool not found");

  // The arguments are an object like any other: a key given twice keeps its
  // last value rather than failing the call.
  const json::Value* given = m.param("arguments");
  json::Value args = (!given || given->is_null()) ? json::Value::object() : json::without_markers(*given);
  CallGuards guards;
  guards.scope = options_.repos;
  if (incoming.narrowed_repos) {
    guards.scope = guards.scope ? guards.scope->narrowed_by(*incoming.narrowed_repos) : *incoming.narrowed_repos;
  }
  guards.strip_text = options_.strip_untrusted_text;
  guards.audit = options_.audit;
  guards.answers = answers_for(incoming);
  if (auto trace = request_traceparent(m, incoming.traceparent)) guards.traceparent = std::move(*trace);
  const json::Value* meta = m.param("_meta");
  if (options_.consent.mode != ConfirmMode::Off) {
    guards.consent = &options_.consent;
    // The stateless revision asks through an InputRequiredResult; a
    // handshake-era client that declared elicitation is sent an
    // elicitation/create of its own, where the transport can carry one.
    if (era == Era::Modern && meta && meta->is_object()) {
      auto capabilities = meta->find("io.modelcontextprotocol/clientCapabilities");
      guards.can_elicit = capabilities != meta->end() && can_elicit_form(&*capabilities);
    } else if (era == Era::Legacy && connection.client_elicits && incoming.client_requests) {
      guards.can_elicit = true;
      guards.ask_client = incoming.client_requests;
    } else if (era == Era::Legacy && !incoming.client_requests) {
      // Whatever it declared at `initialize`: each request stands alone, so
      // there is no stream to send it a question on while the call waits.
      guards.cannot_ask_why =
          "a handshake-era client over stateless HTTP cannot be sent a question during a call; clients of the "
          "2026-07-28 revision can be asked";
    }
    if (const json::Value* state = m.param("requestState"); state && state->is_string()) {
      guards.request_state = state->get<std::string>();
    }
    guards.consent_given = consent_given(m.param("inputResponses"));
  }

  Step s;
  s.kind = Step::Kind::Run;
  s.request_id = m.id;
  if (tool->reports_progress) {
    const json::Value* meta = m.param("_meta");
    if (meta && meta->is_object()) {
      auto token = meta->find("progressToken");
      if (token != meta->end() && (token->is_string() || token->is_number_integer())) {
        s.progress_token = json::to_text(*token);
      }
    }
  }
  // Typed answers go out as structured content beside the text in the
  // stateless revision, and in the handshake era only when asked for.
  bool structured = era == Era::Modern || options_.structured_output;
  s.run = [tool, id = m.id, args = std::move(args), era, cap = options_.max_output_bytes, structured,
           guards = std::move(guards)](const api::ApiClient& api) {
    return run_tool(*tool, id, args, era, cap, structured, guards, api);
  };
  return s;
}

}  // namespace qel::mcp
