#pragma once
// MCP messages through the real protocol core, in the test's own process:
// the step a message makes is run here with a platform client over a
// FakePlatform. The one place where tests build that client and run steps,
// so that a change of either touches only this file.
//
//   auto platform = std::make_shared<FakePlatform>();
//   InProcessServer server({.max_output_bytes = 100}, platform);
//   ToolResult result = server.call_tool("qel_get_repository", R"({"repo":"g/r"})");
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "fake_platform.hpp"
#include "mcp/protocol.hpp"
#include "mcp_client.hpp"

namespace qeltest {

class InProcessServer {
 public:
  // A handshake-era session that is already initialized; requests carry
  // `token` as their bearer token (none when empty).
  InProcessServer(qel::mcp::ProtocolOptions options, std::shared_ptr<FakePlatform> platform,
                  std::string_view token = "tok-in-process");

  // The answer line to one JSON-RPC message; "" when the message makes none.
  std::string answer(std::string_view line);
  // A tools/call with the next id: its answer line, and that line read like
  // McpClient::call_tool reads it.
  std::string call_tool_raw(std::string_view name, std::string_view arguments_json = "{}");
  ToolResult call_tool(std::string_view name, std::string_view arguments_json = "{}");

 private:
  qel::mcp::Protocol protocol_;
  qel::mcp::LegacyConnection connection_;
  std::shared_ptr<FakePlatform> platform_;
  std::optional<qel::api::Platform> platform_client_;
  int next_id_ = 1;
};

}  // namespace qeltest
