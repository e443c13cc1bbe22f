#pragma once
// Who the server says it is, and which protocol revisions it speaks.
#include <string>
#include <string_view>

#include "json/write.hpp"

namespace qel::mcp {

struct ServerIdentity {
  static constexpr std::string_view name = "qelkit-mcp";
  static constexpr std::string_view version = "1.0.0";
  static constexpr std::string_view instructions =
      "QEL MCP Server — 在命令行中通过 MCP 协议管理 QEL 平台资源（Issue / PR / 仓库 / 构建等）";
};

// {"name":...,"version":...}, as both eras show it.
inline std::string server_info_json() {
  std::string out = R"({"name":)";
  json::write_string(out, ServerIdentity::name);
  out += R"(,"version":)";
  json::write_string(out, ServerIdentity::version);
  out += '}';
  return out;
}

// The handshake revision: `initialize` opens a connection in it (or in an
// older revision the client asks for).
inline constexpr std::string_view kLegacyProtocolVersion = "2025-11-25";
// The stateless revision: every request names it in its `_meta`.
inline constexpr std::string_view kModernProtocolVersion = "2026-07-28";

// The `_meta` keys of the stateless revision.
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

}  // namespace qel::mcp
