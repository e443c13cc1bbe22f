#include <string>

#include "mcp/offerings.hpp"
#include "mcp/protocol.hpp"
#include "mcp/tool_calls.hpp"
#include "mcp/trace_context.hpp"
#include "rails/output.hpp"
#include "rails/run.hpp"

// A tools/call request: its rails settled from the operator's options and
// the request, then, on the transport's worker, the call through them and
// its answer written.
namespace qel::mcp {
namespace {

const tools::Tool* find_tool(std::string_view name, const tools::Selection& selection) {
  const auto& table = tools::all_tools();
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (table[row].name == name) return selection.contains(row) ? &table[row] : nullptr;
  }
  return nullptr;
}

// Runs a tool through its rails and writes its answer: an InputRequiredResult
// when consent is asked by retry, the era's answer to arguments that do not
// fit, or the result (capped by the output rail).
Answer run_tool(const tools::Tool& tool, const std::string& id, const json::Value& args, Era era,
                std::size_t max_output_bytes, bool structured, const rails::CallRails& call_rails,
                const api::ApiClient& transport_api) {
  rails::CallSeen seen;
  // The transport's context, and what the rails add to it: the trace context
  // passed on and where the platform's answer is noted for the audit line.
  api::CallContext context = transport_api.context();
  context.traceparent = call_rails.traceparent;
  context.record = &seen.platform;
  const api::ApiClient api(transport_api.platform(), std::move(context));
  rails::RailedCall call = rails::run_with_rails(tool, args, call_rails, api, seen);
  if (!call.input_required.empty()) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{)" + call.input_required;
    line += modern_input_required_tail();
    line += "}}";
    return {std::move(line), era};
  }
  if (!call.outcome) {
    std::string text = "failed to deserialize parameters: " + call.param_error;
    if (rules_of(era).bad_arguments_as_protocol_error) {
      return {error_line(id, kInvalidParams, text), era, kInvalidParams};
    }
    call.outcome = tools::ToolOutcome{std::move(text), true};
  }
  rails::output_after(*call.outcome, max_output_bytes, structured);
  const tools::ToolOutcome& outcome = *call.outcome;
  return {call_result_line(id, outcome, era == Era::Modern, structured), era, 0, false, outcome.is_error};
}

}  // namespace

Step Protocol::tool_call(const Message& m, const Incoming& incoming, Era era, const tools::Selection& selection,
                         const LegacyConnection& connection) const {
  const json::Value* name = m.param("name");
  if (!name || !name->is_string()) {
    return error_in(era, m, kInvalidParams, "failed to deserialize parameters: missing field `name`");
  }
  const EraRules& rules = rules_of(era);
  const json::Value* task = rules.reads_task ? m.param("task") : nullptr;
  bool wants_task = task && !task->is_null();
  const tools::Tool* tool = find_tool(name->get_ref<const std::string&>(), selection);
  if (tool && wants_task) return error_in(era, m, kInvalidParams, "Tool does not support task-based invocation");
  if (!tool && wants_task) return error_in(era, m, kInternalError, "Task processing not implemented");
  if (!tool) return error_in(era, m, kInvalidParams, "tool not found");

  // The arguments are an object like any other: a key given twice keeps its
  // last value rather than failing the call.
  const json::Value* given = m.param("arguments");
  json::Value args = (!given || given->is_null()) ? json::Value::object() : json::without_markers(*given);
  rails::CallRails call_rails;
  call_rails.scope = options_.repos;
  if (incoming.narrowed_repos) {
    call_rails.scope = call_rails.scope ? call_rails.scope->narrowed_by(*incoming.narrowed_repos) : *incoming.narrowed_repos;
  }
  call_rails.strip_text = options_.strip_untrusted_text;
  call_rails.audit = options_.audit;
  call_rails.answers = answers_for(incoming);
  if (incoming.traceparent) {
    call_rails.traceparent = std::string(*incoming.traceparent);
  } else if (auto trace = request_traceparent(m, "")) {
    call_rails.traceparent = std::move(*trace);
  }
  const json::Value* meta = m.param("_meta");
  if (options_.consent.mode != ConfirmMode::Off) {
    call_rails.consent = &options_.consent;
    // The stateless revision asks through an InputRequiredResult; a
    // handshake-era client that declared elicitation is sent an
    // elicitation/create of its own, where the transport can carry one.
    if (rules.consent_by_retry && meta && meta->is_object()) {
      auto capabilities = meta->find("io.modelcontextprotocol/clientCapabilities");
      call_rails.can_elicit = capabilities != meta->end() && rails::can_elicit_form(&*capabilities);
    } else if (!rules.consent_by_retry && connection.client_elicits && incoming.client_requests) {
      call_rails.can_elicit = true;
      call_rails.ask_client = incoming.client_requests;
    } else if (!rules.consent_by_retry && !incoming.client_requests) {
      // Whatever it declared at `initialize`: each request stands alone, so
      // there is no stream to send it a question on while the call waits.
      call_rails.cannot_ask_why =
          "a handshake-era client over stateless HTTP cannot be sent a question during a call; clients of the "
          "2026-07-28 revision can be asked";
    }
    if (const json::Value* state = m.param("requestState"); state && state->is_string()) {
      call_rails.request_state = state->get<std::string>();
    }
    call_rails.consent_given = rails::consent_given(m.param("inputResponses"));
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
  bool structured = rules.structured_always || options_.structured_output;
  s.run = [tool, id = m.id, args = std::move(args), era, cap = options_.max_output_bytes, structured,
           call_rails = std::move(call_rails)](const api::ApiClient& api) {
    return run_tool(*tool, id, args, era, cap, structured, call_rails, api);
  };
  return s;
}

}  // namespace qel::mcp
