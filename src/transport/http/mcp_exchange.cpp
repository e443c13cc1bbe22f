#include "transport/http/mcp_exchange.hpp"

#include <cctype>

#include "base/digest.hpp"
#include "rails/repo_scope.hpp"
#include "base/text.hpp"
#include "base/memory.hpp"
#include "transport/http/routing.hpp"
#include "mcp/trace_context.hpp"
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

// Bytes a parsed value holds beyond its text: the value itself, its slot in
// an array or a map node with its key, a container's own allocation, and
// the allocator's overhead on each.
constexpr std::size_t kBytesPerValue = 128;

// A call is answered once, whatever stopped it: the pre-run part may be
// refused and retried elsewhere, the run may not.
// Per worker thread, which serves one request at a time.
thread_local bool call_started = false;

}  // namespace

BodyShape measure_body(std::string_view body) {
  // Outside strings, every value but the first is preceded by a comma or
  // opens a container; a key is a string. Counting those bounds the values
  // from above without building anything.
  std::size_t values = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == '[' || c == '{' || c == ':') {
      ++values;
    }
  }
  BodyShape shape;
  shape.values = values;
  // The tree (its strings can be no longer than the text).
  shape.tree_bytes = values * kBytesPerValue + body.size();
  return shape;
}

McpResult serve_mcp_request(const Protocol& protocol, McpRequest request, const api::ApiClient& api,
                            const api::CallNotes& notes, Metrics& metrics) {
  McpResult r;
  // What the body would become is counted before it is built.
  BodyShape shape = measure_body(request.body);
  if (shape.values > kMaxJsonValues) {
    return answer(std::move(r), 413,
                  error_without_id(kInvalidRequest, "Request too large: a message may hold at most " +
                                                        std::to_string(kMaxJsonValues) + " JSON values"),
                  "http_error");
  }
  // The tree, and the copy of the arguments that a call keeps while it runs
  // (at most as large).
  if (request.lease && !request.lease->grow_to(request.lease->bytes() + 2 * shape.tree_bytes)) {
    return answer(std::move(r), 503,
                  error_without_id(kInvalidRequest, "Service unavailable: too many request bodies in memory"),
                  "http_error");
  }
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
  std::optional<rails::RepoScope> repos;
  if (request.repos_lines > 1 && refusal.empty()) {
    // Whether several lines narrow each other or, joined with commas as HTTP
    // allows any hop to do, widen each other depends on the proxies between
    // us and the client: refused, so that nobody relies on either.
    refusal = "X-QEL-Repos: the header is given " + std::to_string(request.repos_lines) +
              " times; send one list (a gateway that narrows a client's list must replace the header)";
  }
  if (request.repos && refusal.empty()) {
    static const rails::PatternLimits kCallerLimits;
    auto scope = rails::RepoScope::parse(*request.repos, &kCallerLimits);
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
                               .traceparent = std::string_view(r.traceparent),
                               .answers = answers ? &*answers : nullptr},
                              stateless);
  // The body and the parsed tree are freed here, on this thread; what the
  // call keeps of them (its arguments) stays counted while it runs.
  message.reset();
  std::string().swap(request.body);
  if (request.lease) request.lease->shrink_to(shape.tree_bytes);

  switch (step.kind) {
    case Step::Kind::Answer:
      return answer(std::move(r), status_of(step.answer), std::move(step.answer.line), outcome_of(step.answer));
    case Step::Kind::Cancel:
      // A handshake-era client posts the notice and keeps the call's own
      // connection open; only the same caller's call with that id stops.
      if (request.calls) request.calls->cancel(request.caller, step.request_id);
      return answer(std::move(r), 202, {}, "accepted");
    case Step::Kind::Ignore:
      return answer(std::move(r), 202, {}, "accepted");
    case Step::Kind::Fail:
      return answer(std::move(r), 500, error_without_id(kInternalError, step.failure), "rpc_error");
    case Step::Kind::Run: break;
  }

  // Progress goes out as events before the result, from this thread while
  // the call runs, when the client asked for it and can take a stream.
  std::optional<ProgressReporter> progress;
  api::CallContext context = api.context();
  if (step.progress_token && request.progress_event) {
    progress.emplace(*step.progress_token, [&](const std::string& line) { request.progress_event(line); });
    context.progress = &progress->callback();
  }
  const api::ApiClient call_api(api.platform(), std::move(context));
  auto registered =
      request.calls ? request.calls->add(request.caller, step.request_id, request.cancel) : CallRegistry::Entry{};
  call_started = true;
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

McpResult serve_mcp_request_safely(const Protocol& protocol, McpRequest request, const api::ApiClient& api,
                                   const api::CallNotes& notes, Metrics& metrics) {
  call_started = false;
  try {
    return serve_mcp_request(protocol, std::move(request), api, notes, metrics);
  } catch (const std::bad_alloc&) {
    McpResult r;
    if (!call_started) {
      // Nothing was sent to the platform: another replica, or this one a
      // moment later, may take the same request.
      return answer(std::move(r), 503,
                    error_without_id(kInvalidRequest, "Service unavailable: not enough memory for this request"),
                    "http_error");
    }
    return answer(std::move(r), 500, error_without_id(kInternalError, "Internal error: out of memory"), "rpc_error");
  }
}

McpRequest mcp_request_of(const RequestHead& head) {
  auto field = [&head](std::string_view name) {
    auto v = head.get(name);
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  };
  McpRequest request;
  request.headers = {field("mcp-protocol-version"), field("mcp-method"), field("mcp-name")};
  request.toolsets = field("x-mcp-toolsets");
  request.tools = field("x-mcp-tools");
  request.exclude_tools = field("x-mcp-exclude-tools");
  request.read_only = field("x-mcp-readonly");
  request.repos = field("x-qel-repos");
  request.repos_lines = head.count("x-qel-repos");
  request.answers = field("x-qel-answers");
  request.traceparent = field("traceparent");
  return request;
}

std::string caller_key(const std::optional<std::string>& token) {
  if (!token) return "start-up token";
  std::string digest = base::sha256_hex(*token);
  return digest.empty() ? std::string() : "token " + digest;
}

void settle_cancelled(McpResult& result, bool cut_by_shutdown, bool cancelled) {
  if (!result.ran_call || result.unauthorized) return;
  if (cut_by_shutdown && result.tool_failed) {
    result.body = cancelled_call_line(result.id, result.modern);
    result.outcome = "cancelled";
  } else if (!cut_by_shutdown && cancelled) {
    result.status = 200;
    result.body = cancelled_by_client_line(result.id, result.modern);
    result.outcome = "cancelled";
  }
}

std::string cancelled_by_client_line(std::string_view id, bool modern) {
  return call_result_line(id,
                          tools::failure("The call was cancelled by the client (notifications/cancelled); its "
                                         "platform request was aborted. It may or may not have taken effect."),
                          modern, false);
}

std::string cancelled_call_line(std::string_view id, bool modern) {
  return call_result_line(id,
                          tools::failure("The call was cancelled: the server shut down before the platform answered. "
                                         "It may or may not have taken effect."),
                          modern, false);
}

}  // namespace qel::transport::http
