/*
 * Builds the replies that the connection gives on its own, from a Route and an OperatorSnapshot.
 * answer_operator switches on the endpoint: health is always 200, readiness follows the draining
 * flag, metrics renders the copied counters, the resource metadata reads the snapshot's request
 * head, and preflight lists the allowed methods and headers. Refused routes and the MCP endpoint
 * yield nothing, leaving them to the caller.
 */
#include "transport/http/operator_endpoints.hpp"

#include <string>

namespace qel::transport::http {
namespace {

OperatorAnswer plain(int status, std::string body, const char* content_type) {
  OperatorAnswer answer;
  answer.reply.status = status;
  answer.reply.body = std::move(body);
  answer.reply.content_type = content_type;
  return answer;
}

OperatorAnswer preflight(const Route& route) {
  OperatorAnswer answer;
  answer.outcome = "preflight";
  Reply& reply = answer.reply;
  reply.status = 204;
  reply.fields.emplace_back("Allow", "POST, OPTIONS");
  // The CORS fields are added only when the route carries an allowed origin; otherwise the
  // preflight answers with Allow alone. Browsers send only the request headers named in
  // Allow-Headers, so each header the MCP endpoint reads has to appear in that list.
  if (!route.allowed_origin.empty()) {
    reply.fields.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    reply.fields.emplace_back("Access-Control-Allow-Headers",
                              "Authorization, Content-Type, Accept, MCP-Protocol-Version, Mcp-Method, Mcp-Name, "
                              "X-MCP-Toolsets, X-MCP-Tools, X-MCP-Exclude-Tools, X-MCP-Readonly, X-QEL-Repos, "
                              "X-QEL-Answers, traceparent");
    // Lets a browser reuse this preflight for 600 seconds.
    reply.fields.emplace_back("Access-Control-Max-Age", "600");
  }
  return answer;
}

}  // namespace

std::optional<OperatorAnswer> answer_operator(const Route& route, const OperatorSnapshot& snapshot) {
  constexpr const char* kText = "text/plain; charset=utf-8";
  switch (route.endpoint) {
    case Endpoint::Health: return plain(200, "ok\n", kText);
    case Endpoint::Ready:
      return snapshot.draining ? plain(503, "draining\n", kText) : plain(200, "ready\n", kText);
    case Endpoint::Metrics:
      // Readiness is passed as !draining, so qelkit_ready reads 0 while the replica drains.
      return plain(200, render_metrics(snapshot.metrics, snapshot.platform_answers, !snapshot.draining),
                   "text/plain; version=0.0.4; charset=utf-8");
    case Endpoint::ResourceMetadata:
      // head is dereferenced without a check, so the snapshot must carry the request head for this
      // endpoint.
      return plain(200, resource_metadata_json(*snapshot.head, snapshot.policy), "application/json");
    case Endpoint::Preflight: return preflight(route);
    case Endpoint::Refused:
    case Endpoint::Mcp: break;
  }
  return std::nullopt;
}

}  // namespace qel::transport::http
