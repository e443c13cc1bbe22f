#pragma once
// MCP over a pair of file descriptors (standard input and output): one
// JSON-RPC message per line each way. Tool calls run on worker threads, so
// they overlap and their answers leave in whatever order they finish.
#include <optional>
#include <string>

#include "api/client.hpp"
#include "mcp/protocol.hpp"

namespace qel::transport::stdio {

using namespace qel::mcp;

// Serves until the input ends, then waits for the calls still running.
// Returns the error text when the connection fails (the legacy handshake
// above all).
std::optional<std::string> serve_stdio(const Protocol& protocol, const api::Platform& platform, int in_fd, int out_fd);

}  // namespace qel::transport::stdio
