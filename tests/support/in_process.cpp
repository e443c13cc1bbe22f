/*
 * Passes single JSON-RPC lines to a Protocol object in the test's own process and runs the
 * resulting step with an API client over a FakePlatform, with no child process involved. The
 * constructor builds the platform client once; answer() then handles each message against the same
 * connection state.
 */
#include "in_process.hpp"

#include <stdexcept>

#include "mcp/jsonrpc.hpp"

namespace qeltest {

InProcessServer::InProcessServer(qel::mcp::ProtocolOptions options, std::shared_ptr<FakePlatform> platform,
                                 std::string_view token)
    : protocol_(std::move(options)), platform_(std::move(platform)) {
  // Marking the connection initialized lets tool calls be handled without an initialize exchange
  // first.
  connection_.initialized = true;
  auto client = qel::api::Platform::over(platform_->domain(), token, platform_);
  if (!client) throw std::runtime_error("no platform client: " + client.error().message);
  platform_client_.emplace(std::move(*client));
}

std::string InProcessServer::answer(std::string_view line) {
  auto message = qel::mcp::parse_message(line);
  // A line that fails to parse is still passed on, as a null message together with its raw text.
  qel::mcp::Step step = protocol_.handle({.message = message ? &*message : nullptr, .raw = line}, connection_);
  switch (step.kind) {
    case qel::mcp::Step::Kind::Answer:
      return step.answer.line;
    case qel::mcp::Step::Kind::Run:
      return step.run(qel::api::ApiClient(*platform_client_)).line;
    case qel::mcp::Step::Kind::Fail:
      // A step that would end the connection throws instead of returning a line.
      throw std::runtime_error("the connection would end: " + step.failure);
    default:
      return "";
  }
}

std::string InProcessServer::call_tool_raw(std::string_view name, std::string_view arguments_json) {
  // Ids start at 1 and increase per call. name and arguments_json are inserted verbatim, so
  // arguments_json must already be valid JSON.
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(next_id_++) +
                     R"(,"method":"tools/call","params":{"name":")" + std::string(name) +
                     R"(","arguments":)" + std::string(arguments_json) + "}}";
  return answer(line);
}

ToolResult InProcessServer::call_tool(std::string_view name, std::string_view arguments_json) {
  return McpClient::parse_tool_result(call_tool_raw(name, arguments_json));
}

}  // namespace qeltest
