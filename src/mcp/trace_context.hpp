#pragma once
// The W3C trace context a call passes on to the platform, so that an
// operator can follow one call through both systems.
#include <optional>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.hpp"

namespace qel::mcp {

// A W3C traceparent (version-traceid-parentid-flags, lower-case hex, 55
// characters) as given, or nothing when it is malformed: version ff, or an
// all-zero trace or parent id.
std::optional<std::string> valid_traceparent(std::string_view text);

// The trace context a request carries: its own `_meta.traceparent` first,
// then the transport's (an HTTP header); a malformed one is ignored.
std::optional<std::string> request_traceparent(const Message& m, std::string_view transport);

}  // namespace qel::mcp
