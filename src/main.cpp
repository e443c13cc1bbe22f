// Start-up: command line, logging, configuration, token, API client, then the
// MCP service on standard input and output (or over HTTP) until it ends.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client.hpp"
#include "startup/command_line.hpp"
#include "startup/config_file.hpp"
#include "startup/credentials.hpp"
#include "startup/domain.hpp"
#include "base/audit_log.hpp"
#include "base/hangup.hpp"
#include "base/log.hpp"
#include "base/memory.hpp"
#include "rails/repo_scope.hpp"
#include "transport/http/http_server.hpp"
#include "transport/http/routing.hpp"
#include "mcp/protocol.hpp"
#include "transport/stdio/stdio_server.hpp"
#include "tools/selection.hpp"

namespace {

// Supplied by the build; choose_domain receives it after the command-line and configuration-file
// domains, as the value to fall back on.
constexpr const char* kDefaultDomain = QEL_DEFAULT_DOMAIN;

// Prints the error and its causes to standard error and returns exit status 1. A single cause is
// indented without a number; several are numbered from 0, so causes {"a", "b"} print as "    0: a"
// and "    1: b".
int fail(const std::string& text, const std::vector<std::string>& causes = {}) {
  std::string out = "Error: " + text + "\n";
  if (!causes.empty()) {
    out += "\nCaused by:\n";
    for (std::size_t i = 0; i < causes.size(); ++i) {
      out += causes.size() > 1 ? "    " + std::to_string(i) + ": " + causes[i] + "\n" : "    " + causes[i] + "\n";
    }
  }
  std::cerr << out << std::flush;
  return 1;
}

// For input the command line rejects: returns status 2, which keeps these apart from the run-time
// failures that fail reports with 1.
int usage_error(const std::string& text) {
  std::cerr << text << "\nRun with --help for more information.\n" << std::flush;
  return 2;
}

// The HTTP settings from the command line, or the usage error status.
std::variant<std::optional<qel::transport::http::HttpOptions>, int> http_options(const qel::startup::CommandLine& line) {
  // Without --http the service runs over standard input and output; an empty optional is a valid
  // result, not an error.
  if (!line.http) return std::nullopt;
  auto address = qel::transport::http::parse_listen_address(*line.http);
  if (!address) return usage_error("--http: expected [HOST:]PORT, got '" + *line.http + "'");
  // A borrowed operator token is only allowed on a loopback host, so the listen address must parse
  // before this check.
  if (line.http_local_token && !qel::transport::http::is_loopback_listen_host(address->host)) {
    return usage_error("--http-local-token: only allowed when HOST is a loopback address (got '" + address->host +
                       "'); remote callers must send their own token");
  }
  // With the operator's token lent to any caller, a wildcard origin would
  // let every web page the operator visits spend it.
  if (line.http_local_token &&
      std::find(line.allowed_origins.begin(), line.allowed_origins.end(), "*") != line.allowed_origins.end()) {
    return usage_error("--allowed-origins '*' cannot be combined with --http-local-token: any web page could then "
                       "call the platform with the start-up token");
  }
  // parse_networks reports its reason through proxy_error when it returns nothing.
  std::string proxy_error;
  auto proxies = qel::transport::http::parse_networks(line.trusted_proxies, proxy_error);
  if (!proxies) return usage_error("--trusted-proxies: " + proxy_error);
  qel::transport::http::HttpOptions options;
  // The public URL is optional; when given it must be an origin with no path, and
  // options.public_url keeps its parsed form.
  if (line.public_url) {
    auto origin = qel::transport::http::parse_public_url(*line.public_url);
    if (!origin) {
      return usage_error("--public-url: expected http(s)://HOST[:PORT] without a path (got '" + *line.public_url + "')");
    }
    options.public_url = std::move(*origin);
  }
  options.reuse_port = line.reuse_port;
  options.authorization_servers = line.authorization_servers;
  options.trusted_proxies = std::move(*proxies);
  options.drain_delay = std::chrono::seconds(line.drain_delay_seconds);
  options.max_buffered_bytes = static_cast<std::size_t>(line.max_buffered_bytes);
  options.listen = *address;
  options.local_token = line.http_local_token;
  options.allowed_origins = line.allowed_origins;
  options.allowed_hosts = line.allowed_hosts;
  options.shutdown_grace = std::chrono::seconds(line.shutdown_grace_seconds);
  options.max_connections = static_cast<std::size_t>(line.max_connections);
  options.client_timeout = std::chrono::seconds(line.http_timeout_seconds);
  return options;
}

}  // namespace

// Every option check runs before the token is looked up or the platform client created, so a
// rejected option exits without touching either.
int main(int argc, char** argv) {
  // A client that goes away must show up as a write error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  qel::base::tune_allocator();
  // Hangup watching starts here; the audit log and the platform register their reload actions with
  // on_hangup further down.
  qel::base::watch_hangup();

  auto parsed = qel::startup::parse_command_line(argc, argv);
  // The parser yields either the command line or an exit status, which main returns unchanged.
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  const auto& line = std::get<qel::startup::CommandLine>(parsed);
  auto http = http_options(line);
  if (auto* status = std::get_if<int>(&http)) return *status;
  const auto& http_mode = std::get<std::optional<qel::transport::http::HttpOptions>>(http);
  auto selection = qel::tools::select_tools(
      {.toolsets = line.toolsets, .tools = line.tools, .exclude = line.exclude_tools, .read_only = line.read_only});
  if (!selection) return usage_error(selection.error());
  std::optional<qel::rails::RepoScope> repos;
  if (line.repos) {
    auto scope = qel::rails::RepoScope::parse(*line.repos);
    if (!scope) return usage_error("--repos: " + scope.error());
    repos = std::move(*scope);
  }
  qel::mcp::ConsentOptions consent;
  // "off" leaves consent at its defaults; "writes" selects Writes, and any other value selects
  // Destructive.
  if (line.confirm != "off") {
    consent.mode = line.confirm == "writes" ? qel::mcp::ConfirmMode::Writes : qel::mcp::ConfirmMode::Destructive;
    consent.fallback_allow = line.confirm_fallback_allow;
    // The state key is loaded only when confirmation is on; a key that fails to load ends start-up
    // with status 1.
    auto key = qel::rails::load_state_key(line.state_key_file);
    if (!key) return fail(key.error());
    consent.key = std::move(key->bytes);
  }
  std::unique_ptr<qel::base::AuditLog> audit;
  if (line.audit_log) {
    auto opened = qel::base::AuditLog::open(*line.audit_log);
    if (!opened) return fail(opened.error());
    audit = std::move(*opened);
    // The hangup handler keeps a raw pointer; audit stays alive until main returns, past both
    // serve calls.
    qel::base::on_hangup([log = audit.get()] { log->request_reopen(); });
  }

  auto config = qel::startup::load_config();
  auto chosen = qel::startup::choose_domain(line.domain, config.domain, kDefaultDomain);
  for (const auto& warning : chosen.warnings) qel::log::warn("qelkit_mcp", warning);
  const std::string& domain = chosen.domain;
  // A shared HTTP deployment uses each caller's own token; the operator's is
  // looked up only when local callers may borrow it.
  bool needs_own_token = !http_mode || http_mode->local_token;
  // An empty token stands for none; it is only looked up when needs_own_token holds.
  std::string token = needs_own_token ? qel::startup::resolve_token(domain, config) : std::string();
  const bool token_missing = needs_own_token && token.empty();

  auto platform = qel::api::Platform::create(
      domain, token,
      {.idle_lifetime = std::chrono::seconds(line.idle_connection_seconds),
       .max_idle = static_cast<std::size_t>(line.max_idle_connections),
       // Many calls at once over HTTP: their requests share a few loop
       // threads and their connections. Two per core: TLS handshakes of a
       // cold burst run on them, and fewer threads get too small a share of
       // the CPU beside the workers.
       .loop_threads = http_mode ? std::clamp<std::size_t>(2 * std::thread::hardware_concurrency(), 2, 8) : 0});
  // Blanks the token's characters once Platform::create has been called, whether or not it
  // succeeded, so this string no longer holds it.
  token.assign(token.size(), '\0');
  // The platform error's display text becomes the message and its causes are listed under it.
  if (!platform) return fail(platform.error().display(), platform.error().causes);

  // Captures the platform by reference; the platform object outlives the serving call below.
  qel::base::on_hangup([&platform = *platform] { platform.reload_trust_store(); });
  qel::log::info("qelkit_mcp", "qelkit-mcp starting (domain=" + domain + ")");
  // After the start line, which stays the first line of a normal start.
  if (token_missing) qel::log::warn("qelkit_mcp", qel::startup::no_token_warning(domain, qel::startup::config_file_path()));
  // Built last, from every checked option; repos and consent are moved in and audit is lent as a
  // plain pointer.
  const qel::mcp::Protocol protocol({.tools = *selection,
                                     .legacy_annotations = line.tool_annotations,
                                     .max_output_bytes = line.max_output_bytes,
                                     .structured_output = line.structured_output,
                                     .repos = std::move(repos),
                                     .strip_untrusted_text = line.strip_untrusted_text,
                                     .audit = audit.get(),
                                     .consent = std::move(consent),
                                     .legacy_resources = line.resources,
                                     .legacy_prompts = line.prompts,
                                     .answers = line.compact_answers ? qel::json::Answers::Compact
                                                                     : qel::json::Answers::Full});
  // Each server returns an error message or nothing; a message exits with status 1, a clean end
  // with 0.
  if (http_mode) {
    if (auto error = qel::transport::http::serve_http(protocol, *platform, *http_mode)) return fail(*error);
    return 0;
  }
  if (auto error = qel::transport::stdio::serve_stdio(protocol, *platform, STDIN_FILENO, STDOUT_FILENO)) return fail(*error);
  return 0;
}
