/*
 * Routes each decoded message to the handshake-era or the stateless handling and turns it into a
 * Step for the transport. handle() picks the era: a message the transport marks as modern, or one
 * that names a protocol version, goes to handle_modern, and everything else goes to handle_legacy.
 * The LegacyConnection passed in is the only state that changes. initialize sets initialized and
 * client_elicits, and any modern message sets modern_seen, which stops later unversioned messages
 * from failing the handshake rule. Per-request narrowing of tools and of the answer view comes
 * from Incoming and takes precedence over the options given at construction.
 */
#include "mcp/protocol.hpp"

#include "json/reader.hpp"
#include "json/write.hpp"
#include "mcp/legacy_era.hpp"
#include "mcp/modern_era.hpp"
#include "mcp/offerings.hpp"
#include "mcp/tool_calls.hpp"

namespace qel::mcp {
namespace {

}  // namespace

Protocol::Protocol(ProtocolOptions options) : options_(std::move(options)) {}

json::Answers Protocol::answers_for(const Incoming& incoming) const {
  // The caller's own answers view takes precedence over the server's.
  return incoming.answers ? *incoming.answers : options_.answers;
}

json::OutputShape Protocol::output_shape(const Incoming& incoming) const {
  // capped only records whether a limit is configured; the limit itself stays in the options.
  return {.compact = answers_for(incoming) == json::Answers::Compact, .capped = options_.max_output_bytes > 0};
}

tools::Selection Protocol::selection_for(const Incoming& incoming) const {
  return incoming.narrowed_tools ? options_.tools & *incoming.narrowed_tools : options_.tools;
}

Step Protocol::handle(const Incoming& incoming, LegacyConnection& connection) const {
  // Bytes that were no message get a parse error with id null, in the legacy shape. Before
  // initialize, the step is named so that a write failure can be reported against it.
  if (!incoming.message) {
    Step s = answer_in(Era::Legacy, error_line("null", kParseError, "Parse error"), kParseError);
    if (!connection.initialized) s.handshake_step = "sending error response";
    return s;
  }
  const Message& m = *incoming.message;
  // A message with no version marker is taken as legacy unless the transport has already declared
  // it modern.
  if (incoming.modern_by_transport || names_protocol_version(m)) return handle_modern(m, incoming, connection);
  return handle_legacy(m, incoming, connection);
}

Step Protocol::handle_legacy(const Message& m, const Incoming& incoming, LegacyConnection& connection) const {
  bool request = m.kind == Message::Kind::Request;
  if (!connection.initialized) {
    // Before the handshake only `ping` and `initialize` are taken, unless the
    // peer has already shown that it speaks the stateless revision.
    if (request && m.method == "ping") {
      // A ping before initialize gets an empty result and does not open the session.
      Step s = answer_in(Era::Legacy, result_line(m.id, "{}"));
      s.handshake_step = "sending pre-init ping response";
      return s;
    }
    if (request && m.method == "initialize") {
      // The capabilities reflect the request's tool selection. The connection is marked
      // initialized only here, after the answer is built.
      Step s = answer_in(Era::Legacy, result_line(m.id, initialize_result(m.params, capabilities_json(Era::Legacy, selection_for(incoming)),
                                                         instructions_for(Era::Legacy, incoming))));
      s.handshake_step = "sending initialize response";
      s.opened_legacy_session = true;
      connection.initialized = true;
      connection.client_elicits = rails::can_elicit_form(m.param("capabilities"));
      return s;
    }
    // Any other message before initialize, from a peer that has sent no modern message, ends the
    // connection, and the failure quotes the raw bytes.
    if (!connection.modern_seen) {
      Step s;
      s.kind = Step::Kind::Fail;
      s.failure = "expect initialized request, but received: " + std::string(incoming.raw);
      return s;
    }
    // A peer already seen speaking the stateless revision gets a modern-shaped error for an
    // unversioned request. Notifications and responses fall through instead.
    if (request) {
      return error_in(Era::Modern, m, kInvalidParams, "missing required _meta field io.modelcontextprotocol/protocolVersion "
                   "(send it with every request, or `initialize` first)");
    }
  }
  if (m.kind == Message::Kind::Notification) return handle_notification(m);
  // Responses from the client need no answer.
  if (!request) return {};

  const tools::Selection selection = selection_for(incoming);
  if (m.method == "tools/list") {
    // Annotations and structured output are listed when the era's rules always include them or
    // when the options turn them on.
    std::string tools =
        tool_list_json(selection, kLegacyRules.full_listing_always || options_.legacy_annotations,
                       kLegacyRules.structured_always || options_.structured_output, output_shape(incoming));
    return answer_in(Era::Legacy, result_line(m.id, "{\"tools\":" + tools + "}"));
  }
  if (m.method == "tools/call") return tool_call(m, incoming, Era::Legacy, selection, connection);
  // A repeated initialize after the handshake is answered again but leaves the connection as it
  // is.
  if (m.method == "initialize") {
    return answer_in(Era::Legacy, result_line(m.id, initialize_result(m.params, capabilities_json(Era::Legacy, selection),
                                                      instructions_for(Era::Legacy, incoming))));
  }
  // Resources, prompts and completion are routed only when the handshake era offers them;
  // otherwise they fall to the fixed results or to method-not-found.
  if (m.method.starts_with("resources/") && offers_resources(Era::Legacy)) {
    return resource_method(m, incoming, Era::Legacy, selection, connection);
  }
  if (m.method.starts_with("prompts/") && offers_prompts(Era::Legacy)) {
    return prompt_method(m, incoming, Era::Legacy, selection, connection);
  }
  if (m.method == "completion/complete" && (offers_resources(Era::Legacy) || offers_prompts(Era::Legacy))) {
    return completion(m, incoming, Era::Legacy, selection);
  }
  if (auto fixed = fixed_legacy_result(m.method)) return answer_in(Era::Legacy, result_line(m.id, *fixed));
  return method_not_found_in(Era::Legacy, m);
}

Step Protocol::handle_modern(const Message& m, const Incoming& incoming, LegacyConnection& connection) const {
  // Set before any other check, even for notifications and for requests whose envelope fails, so a
  // later unversioned request is answered rather than ending the connection.
  connection.modern_seen = true;
  if (m.kind == Message::Kind::Notification) return handle_notification(m);
  if (m.kind != Message::Kind::Request) return {};

  int code = 0;
  // envelope_error fills code and returns the error line. bad_envelope lets an HTTP transport
  // choose its status code.
  if (auto problem = envelope_error(m, code)) {
    Step s = answer_in(Era::Modern, std::move(*problem), code);
    s.answer.bad_envelope = true;
    return s;
  }
  const tools::Selection selection = selection_for(incoming);
  if (m.method == "server/discover") {
    bool per_caller = incoming.narrowed_tools || incoming.narrowed_repos;
    return answer_in(Era::Modern, result_line(m.id, discover_result(capabilities_json(Era::Modern, selection),
                                                    instructions_for(Era::Modern, incoming), per_caller)));
  }
  if (m.method == "tools/list") {
    // A list narrowed by the caller's own headers is the caller's alone.
    bool per_caller = incoming.narrowed_tools != nullptr || incoming.answers != nullptr;
    return answer_in(Era::Modern, result_line(m.id, modern_list_result(tool_list_json(selection, kModernRules.full_listing_always, kModernRules.structured_always,
                                                                output_shape(incoming)),
                                                 per_caller)));
  }
  if (m.method == "tools/call") return tool_call(m, incoming, Era::Modern, selection, connection);
  if (m.method.starts_with("resources/")) return resource_method(m, incoming, Era::Modern, selection, connection);
  if (m.method.starts_with("prompts/")) return prompt_method(m, incoming, Era::Modern, selection, connection);
  if (m.method == "completion/complete") return completion(m, incoming, Era::Modern, selection);
  // Only what server/discover declares is served here: the handshake-era
  // methods (initialize, ping, logging/setLevel, subscriptions) are gone from
  // this revision.
  return method_not_found_in(Era::Modern, m);
}

Step Protocol::handle_notification(const Message& m) const {
  // Only cancellation has an effect; every other notification, notifications/initialized included,
  // is ignored.
  if (m.method != "notifications/cancelled") return {};
  const json::Value* id = m.param("requestId");
  // id_text gives the requestId in the text form that a Run step's request_id is compared with.
  auto text = id ? id_text(*id) : std::nullopt;
  if (!text) return {};  // a malformed cancellation is ignored
  Step s;
  s.kind = Step::Kind::Cancel;
  s.request_id = std::move(*text);
  return s;
}

}  // namespace qel::mcp
