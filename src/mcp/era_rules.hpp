#pragma once
// The two eras a request can arrive in, and what differs between them beyond
// their envelopes (legacy_era.hpp, modern_era.hpp) in one table, so that the
// dispatch reads each difference by name rather than testing the era.
#include <string_view>

#include "mcp/jsonrpc.hpp"

namespace qel::mcp {

// The handshake era (initialize first, a session) and the stateless revision
// (2026-07-28: every request carries its protocol version).
enum class Era { Legacy, Modern };

struct EraRules {
  // Arguments that do not fit a tool's input record: a JSON-RPC error
  // (invalid params), or a tool error that a model reads and corrects its
  // arguments from.
  bool bad_arguments_as_protocol_error;
  // Typed answers carry structured content beside the text always, or only
  // when the operator asked for it.
  bool structured_always;
  // tools/list entries carry annotations and output schemas always, or only
  // when the operator asked for them.
  bool full_listing_always;
  // A `task` member of tools/call asks for task-based invocation (which is
  // refused); the stateless revision removed it, so there it is ignored.
  bool reads_task;
  // Consent is asked through an InputRequiredResult and the client's retry;
  // otherwise with an elicitation/create of our own while the call waits.
  bool consent_by_retry;
  // The text of a method-not-found error before the method's name.
  std::string_view unknown_method_prefix;
  // The error code of a resource that is not there: its own code in the
  // handshake era; the stateless revision moved it to Invalid Params.
  int resource_not_found_code;
};

inline constexpr EraRules kLegacyRules{.bad_arguments_as_protocol_error = true,
                                       .structured_always = false,
                                       .full_listing_always = false,
                                       .reads_task = true,
                                       .consent_by_retry = false,
                                       .unknown_method_prefix = "",
                                       .resource_not_found_code = kLegacyResourceNotFound};
inline constexpr EraRules kModernRules{.bad_arguments_as_protocol_error = false,
                                       .structured_always = true,
                                       .full_listing_always = true,
                                       .reads_task = false,
                                       .consent_by_retry = true,
                                       .unknown_method_prefix = "Method not found: ",
                                       .resource_not_found_code = kInvalidParams};

constexpr const EraRules& rules_of(Era era) { return era == Era::Modern ? kModernRules : kLegacyRules; }

}  // namespace qel::mcp
