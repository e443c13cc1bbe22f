#include "transport/http/mcp_exchange.hpp"

#include <cctype>

#include "base/repo_scope.hpp"
#include "base/text.hpp"
#include "base/memory.hpp"
#include "transport/http/routing.hpp"
#include "mcp/call_guards.hpp"
#include "mcp/progress.hpp"
#include "mcp/tool_calls.hpp"
#include "tools/selection.hpp"

namespace qel::transport::http {

using namespace qel::mcp;
namespace {

// The X-MCP-* headers of a request, or nothing when it has none (or when
// one is malformed: `refusal` then says why).
std::optional<tools::SelectionRequest> requested_tools(const McpRequest& req, std::string& refusal) {
  tools::SelectionRequest request;
  bool any = false;
  if (req.toolsets) {
    request.toolsets = base::split_list(*req.toolsets);
    if (request.toolsets.empty()) request.toolsets.push_back("none");  // an empty list names no family
    any = true;
  }
  if (req.tools) {
    request.tools = base::split_list(*req.tools);
    any = true;
  }
  if (req.exclude_tools) {
    request.exclude = base::split_list(*req.exclude_tools);
    any = true;
  }
  if (req.read_only) {
    std::string flag = *req.read_only;
    for (char& c : flag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (flag == "true" || flag == "1" || flag == "yes") {
      request.read_only = true;
    } else if (flag != "false" && flag != "0" && flag != "no") {
      refusal = "X-MCP-Readonly: expected true or false, got '" + *req.read_only + "'";
      return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return request;
}

int status_of(const Answer& answer) {
  if (answer.era == Era::Modern && answer.bad_envelope) return 400;
  if (answer.era == Era::Modern && answer.error_code == kMethodNotFound) return 404;
  return 200;
}

const char* outcome_of(const Answer& answer) {
  if (answer.error_code) return "rpc_error";
  return answer.tool_failed ? "tool_error" : "ok";
}

McpResult answer(McpResult r, int status, std::string body, const char* outcome) {
  r.status = status;
  r.body = std::move(body);
  r.outcome = outcome;
  return r;
}

}  // namespace

McpResult serve_mcp_request(const Protocol& protocol, McpRequest request, const api::ApiClient& api,
                            const api::CallNotes& notes, Metrics& metrics) {
  McpResult r;
  auto message = parse_message(request.body);
  if (!message) return answer(std::move(r), 400, error_without_id(kParseError, "Parse error"), "rpc_error");
  r.mcp_method = message->method;
  if (message->method == "tools/call") {
    if (const json::Value* name = message->param("name"); name && name->is_string()) r.tool = name->get<std::string>();
  }
  std::string id = message->kind == Message::Kind::Request ? message->id : "null";
  if (auto trace = request_traceparent(*message, request.traceparent.value_or(""))) r.traceparent = std::move(*trace);

  Verdict verdict = judge_request(request.headers, *message);
  if (verdict.status) {
    return answer(std::move(r), verdict.status, error_line(id, verdict.code, verdict.message, verdict.data_json),
                  "rpc_error");
  }

  // The caller may narrow the operator's tool selection for this request.
  std::optional<tools::Selection> narrowed;
  std::string refusal;
  if (auto wanted = requested_tools(request, refusal)) {
    auto selection = tools::select_tools(*wanted);
    if (selection) {
      narrowed = *selection;
    } else {
      refusal = selection.error();
    }
  }
  // ... and the operator's repository scope (never widened: see RepoScope).
  std::optional<base::RepoScope> repos;
  if (request.repos && refusal.empty()) {
    auto scope = base::RepoScope::parse(*request.repos);
    if (scope) {
      repos = std::move(*scope);
    } else {
      refusal = "X-QEL-Repos: " + scope.error();
    }
  }
  std::optional<json::Answers> answers;
  if (request.answers && refusal.empty()) {
    answers = json::parse_answers(base::trim(*request.answers));
    if (!answers) refusal = "X-QEL-Answers: expected full or compact, got `" + *request.answers + "`";
  }
  if (!refusal.empty()) return answer(std::move(r), 400, error_line(id, kInvalidParams, refusal), "rpc_error");

  LegacyConnection stateless{.initialized = true};
  Step step = protocol.handle({.message = &*message,
                               .raw = request.body,
                               .modern_by_transport = verdict.modern,
                               .narrowed_tools = narrowed ? &*narrowed : nullptr,
                               .narrowed_repos = repos ? &*repos : nullptr,
                               .traceparent = request.traceparent.value_or(""),
                               .answers = answers ? &*answers : nullptr},
                              stateless);
  // The body and the parsed tree are freed here, on this thread.
  message.reset();
  std::string().swap(request.body);

  switch (step.kind) {
    case Step::Kind::Answer:
      return answer(std::move(r), status_of(step.answer), std::move(step.answer.line), outcome_of(step.answer));
    case Step::Kind::Ignore:
    case Step::Kind::Cancel:  // over HTTP a call is cancelled by closing its connection
      return answer(std::move(r), 202, {}, "accepted");
    case Step::Kind::Fail:
      return answer(std::move(r), 500, error_without_id(kInternalError, step.failure), "rpc_error");
    case Step::Kind::Run: break;
  }

  // Progress goes out as events before the result, from this thread while
  // the call runs, when the client asked for it and can take a stream.
  std::optional<ProgressReporter> progress;
  api::ApiClient call_api = api;
  if (step.progress_token && request.progress_event) {
    progress.emplace(*step.progress_token, [&](const std::string& line) { request.progress_event(line); });
    call_api = api.with_progress(&progress->callback());
  }
  metrics.calls_in_flight.fetch_add(1);
  Answer result = step.run(call_api);
  step.run = nullptr;  // the call's arguments go here too
  bool last = metrics.calls_in_flight.fetch_sub(1) == 1;
  base::call_ended(result.line.size(), last);
  r.ran_call = true;
  r.tool_failed = result.tool_failed;
  r.id = id;
  r.modern = result.era == Era::Modern;
  if (notes.unauthorized() && result.tool_failed) {
    r.unauthorized = true;
    return answer(std::move(r), 401,
                  error_line(id, kInvalidRequest,
                             "Unauthorized: the platform refused the token (invalid or expired); send a valid one as "
                             "Authorization: Bearer <token>"),
                  "unauthorized");
  }
  return answer(std::move(r), status_of(result), std::move(result.line), outcome_of(result));
}

std::string cancelled_call_line(std::string_view id, bool modern) {
  return call_result_line(id,
                          tools::failure("The call was cancelled: the server shut down before the platform answered. "
                                         "It may or may not have taken effect."),
                          modern, false);
}

}  // namespace qel::transport::http
