#pragma once
// The command line, with an environment variable behind every option.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel::startup {

struct CommandLine {
  std::optional<std::string> domain;

  // Streamable HTTP instead of stdio.
  std::optional<std::string> http;       // "[HOST:]PORT"
  bool http_local_token = false;         // requests without Authorization use the start-up token
  std::vector<std::string> allowed_origins;
  std::vector<std::string> allowed_hosts;
  std::vector<std::string> authorization_servers;  // published as OAuth resource metadata
  std::vector<std::string> trusted_proxies;        // addresses and networks whose X-Forwarded-* count
  int drain_delay_seconds = 5;
  int shutdown_grace_seconds = 25;
  long long max_buffered_bytes = 64LL << 20;
  std::optional<std::string> public_url;           // the origin clients reach the service at
  bool reuse_port = false;                          // SO_REUSEPORT on the listener
  int max_connections = 4096;
  int http_timeout_seconds = 30;

  // Connections to the platform left open between calls.
  int idle_connection_seconds = 30;
  int max_idle_connections = 4096;

  // Which tools the assistant sees and may call.
  std::vector<std::string> toolsets, tools, exclude_tools;
  bool read_only = false;
  bool tool_annotations = false;  // annotate handshake-era listings too
  bool structured_output = false;  // output schemas and structured content in the handshake era too
  bool resources = false;          // resource templates (and completion) in the handshake era too
  bool prompts = false;            // prompts (and completion) in the handshake era too
  std::size_t max_output_bytes = 0;
  bool compact_answers = false;  // --answers compact

  // Guard rails.
  std::optional<std::string> repos;          // repository scope patterns
  std::optional<std::string> audit_log;      // a file, or "-" for standard error
  bool strip_untrusted_text = false;         // --content-safety strip
  std::string confirm = "off";               // off, destructive or writes
  bool confirm_fallback_allow = false;       // --confirm-fallback allow
  std::string state_key_file;                // empty: a random key per process
};

// The parsed command line, or the exit status to end with (help, version or
// a usage error, whose text the parser has already printed).
std::variant<CommandLine, int> parse_command_line(int argc, char** argv);

}  // namespace qel::startup
