/*
 * Defines the server's command line with CLI11 and turns it into a CommandLine, or into the exit
 * code the process should end with. Each option can also be set through an environment variable.
 * Some options bind straight into CommandLine fields; others bind into local strings that are
 * converted once parsing succeeds. After parsing, comma lists are split, keyword options are
 * mapped to booleans, and optional fields are filled only when their option was given, so an
 * absent option leaves the field as CommandLine declares it.
 */
#include "startup/command_line.hpp"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "base/text.hpp"

namespace qel::startup {
namespace {

// Comes from the build as a macro; here it only appears in the app description and the --domain
// help text, and line.domain is left unassigned when neither the option nor QEL_DOMAIN supplies a
// value.
constexpr const char* kDefaultDomain = QEL_DEFAULT_DOMAIN;
// Used only when --http is given and --idle-connection-timeout is not; the general default stays
// whatever CommandLine declares.
constexpr int kHttpIdleConnectionSeconds = 10;

// Names the option's value and its environment variable in --help, and reads
// the option from that variable when the command line leaves it out.
CLI::Option* from_env(CLI::Option* option, const std::string& value, const std::string& variable) {
  // option_text replaces the placeholder shown in --help, giving for instance `<DOMAIN>
  // (Env:QEL_DOMAIN)`, and envname makes the parser take the variable when the option is absent.
  // The same option is returned so that group() and check() can be chained onto it.
  return option->option_text(value + " (Env:" + variable + ")")->envname(variable);
}

}  // namespace

// Returns the parsed CommandLine, or an exit code: 0 after --help or --version, 2 after any parse
// or validation error, which is reported on standard error.
std::variant<CommandLine, int> parse_command_line(int argc, char** argv) {
  // The second argument is the program name used in usage lines.
  CLI::App app{std::string("QEL MCP Server - native MCP server for the QEL platform (") + kDefaultDomain + ")",
               "qelkit-mcp"};
  // Produces the text `qelkit-mcp ` followed by the build's QEL_VERSION; the flag surfaces as
  // CallForVersion below and ends with 0.
  app.set_version_flag("-V,--version", std::string("qelkit-mcp ") + QEL_VERSION);
  // Widens the name column of --help so that option names with their placeholders and variables
  // stay aligned.
  app.get_formatter()->column_width(34);

  CommandLine line;
  // Options whose values need work after parsing bind into these locals rather than into
  // CommandLine.
  std::string domain, http, origins, hosts, proxies, toolsets, tools, exclude;
  // Parsed as a signed 64-bit value so that the range check rejects negatives before the cast to
  // size_t further down.
  long long max_output_bytes = 0;
  // The handle is kept so that count() can show afterwards whether a value actually arrived.
  auto* domain_option =
      from_env(app.add_option("--domain", domain, std::string("QEL domain [default: ") + kDefaultDomain + "]"),
               "<DOMAIN>", "QEL_DOMAIN");

  // Kept so that line.http is assigned only when the option was given; that assignment alone
  // decides HTTP mode and the idle-timeout default below.
  auto* http_option =
      from_env(
          app.add_option("--http", http,
                         "Serve MCP over Streamable HTTP at POST /mcp on this address instead of standard input and "
                         "output; HOST defaults to 127.0.0.1 (callers send their own token as Authorization: Bearer)"),
          "<[HOST:]PORT>", "QEL_HTTP")
          ->group("HTTP mode");
  app.add_flag("--http-local-token", line.http_local_token,
               "Let HTTP requests without an Authorization header use the token found at start-up "
               "(only with a loopback HOST)")
      ->envname("QEL_HTTP_LOCAL_TOKEN")
      ->group("HTTP mode");
  from_env(
      app.add_option("--allowed-origins", origins,
                     "Comma-separated Origin values allowed to call the HTTP endpoint, besides localhost, 127.0.0.1 "
                     "and [::1] on a loopback HOST [default: none]"),
      "<LIST>", "QEL_ALLOWED_ORIGINS")
      ->group("HTTP mode");
  from_env(
      app.add_option("--allowed-hosts", hosts,
                     "Comma-separated Host names accepted on a loopback HOST besides localhost, 127.0.0.1 and [::1], "
                     "such as the public name a reverse proxy on this machine passes on [default: none]"),
      "<LIST>", "QEL_ALLOWED_HOSTS")
      ->group("HTTP mode");
  // Binds straight into a vector: each repetition adds an entry, and delimiter(',') lets one
  // value, from argv or the variable, carry several. Pieces that are blank after trimming are
  // dropped after parsing.
  from_env(app.add_option("--authorization-server", line.authorization_servers,
                          "URL of an OAuth authorization server that issues the platform tokens; publishes "
                          "/.well-known/oauth-protected-resource and names it in every WWW-Authenticate "
                          "(repeatable; comma-separated in the variable) [default: none]"),
           "<URL>", "QEL_AUTHORIZATION_SERVERS")
      ->delimiter(',')
      ->group("HTTP mode");
  from_env(app.add_option("--trusted-proxies", proxies,
                          "Comma-separated addresses or networks (CIDR) of reverse proxies whose X-Forwarded-For and "
                          "X-Forwarded-Proto are believed [default: none]"),
           "<LIST>", "QEL_TRUSTED_PROXIES")
      ->group("HTTP mode");
  // A value outside 0..3600 fails the check as a parse error, so the process exits with 2 instead
  // of clamping it.
  from_env(app.add_option("--drain-delay", line.drain_delay_seconds,
                          "On SIGTERM or SIGINT, seconds the listener stays open (with /readyz answering 503) "
                          "before it closes, so that load balancers stop sending [default: 5]"),
           "<SECONDS>", "QEL_DRAIN_DELAY")
      ->check(CLI::Range(0, 3600))
      ->group("HTTP mode");
  from_env(app.add_option("--shutdown-grace", line.shutdown_grace_seconds,
                          "Seconds that calls in flight may take to finish once the listener has closed; a second "
                          "signal ends the process at once [default: 25]"),
           "<SECONDS>", "QEL_SHUTDOWN_GRACE")
      ->check(CLI::Range(0, 3600))
      ->group("HTTP mode");
  // The lower bound is 1, whereas the drain and grace options accept 0.
  from_env(app.add_option("--max-connections", line.max_connections,
                          "HTTP connections served at once; beyond them a few more may still ask for /healthz or /readyz, "
                          "anything else is answered 503 [default: 4096]"),
           "<N>", "QEL_MAX_CONNECTIONS")
      ->check(CLI::Range(1, 1000000))
      ->group("HTTP mode");
  // The bounds are 1<<16 = 65536 and 1<<40 bytes; the documented default, 67108864, equals 1<<26,
  // that is 64 MiB.
  from_env(app.add_option("--max-buffered-bytes", line.max_buffered_bytes,
                          "Memory that request bodies and the JSON parsed from them hold at once, over all "
                          "connections (a body counts as its bytes arrive; its parsed JSON at about twice the body "
                          "plus 256 bytes a value); a request beyond it, or beyond a quarter of it for one client, is "
                          "answered 503 before any work. Size it at no more than a quarter of the memory the process "
                          "may use (a container's limit), leaving the rest to calls in flight [default: 67108864]"),
           "<N>", "QEL_MAX_BUFFERED_BYTES")
      ->check(CLI::Range(1LL << 16, 1LL << 40))
      ->group("HTTP mode");
  from_env(app.add_option("--public-url", line.public_url,
                          "The origin clients reach the service at (https://mcp.example.com), named in the OAuth "
                          "resource metadata and WWW-Authenticate; without it they come from --trusted-proxies' "
                          "X-Forwarded-Proto and X-Forwarded-Host, else from Host [default: none]"),
           "<URL>", "QEL_PUBLIC_URL")
      ->group("HTTP mode");
  // A flag: present, or a QEL_REUSE_PORT value that the parser reads as true, sets
  // line.reuse_port.
  app.add_flag("--reuse-port", line.reuse_port,
               "Let another process bind the same port while this one runs (SO_REUSEPORT), so that a replacement "
               "can start while this one drains; the kernel then spreads new connections over both, whatever "
               "their options, so give both the same ones")
      ->envname("QEL_REUSE_PORT")
      ->group("HTTP mode");
  // Unlike the drain and grace delays, 0 is refused here: the lower bound is 1 second.
  from_env(app.add_option("--http-timeout", line.http_timeout_seconds,
                          "Seconds a client may take to send a request or read an answer, and an idle connection stays "
                          "open [default: 30]"),
           "<SECONDS>", "QEL_HTTP_TIMEOUT")
      ->check(CLI::Range(1, 3600))
      ->group("HTTP mode");

  // Kept so that the --http default below applies only when this option was not given; an explicit
  // value, even 30, is honoured.
  auto* idle_option = from_env(app.add_option("--idle-connection-timeout", line.idle_connection_seconds,
                          "Seconds an open connection to the platform waits for the next call before it is closed; "
                          "kept connections spare the next calls a TLS handshake, and each holds some 40 KB "
                          "[default: 30; 10 with --http, so that a burst's connections do not keep the process at its "
                          "peak size]"),
           "<SECONDS>", "QEL_IDLE_CONNECTION_TIMEOUT")
      ->check(CLI::Range(0, 3600))
      ->group("Platform connections");
  // 0 is allowed, unlike --max-connections.
  from_env(app.add_option("--max-idle-connections", line.max_idle_connections,
                          "Open connections to the platform kept waiting at most; more are closed when their call "
                          "ends [default: 4096]"),
           "<N>", "QEL_MAX_IDLE_CONNECTIONS")
      ->check(CLI::Range(0, 1000000))
      ->group("Platform connections");

  // Kept as one string and split after parsing; the family names are not checked against a list
  // here.
  from_env(app.add_option("--toolsets", toolsets,
                          "Comma-separated tool families to offer: repos, groups, issues, pulls, builds, workspaces, "
                          "knowledge, logs (searching and reading runner logs; only when named), all (logs too) or "
                          "none [default: every family but logs]"),
           "<LIST>", "QEL_TOOLSETS")
      ->group("Tool selection");
  from_env(app.add_option("--tools", tools,
                          "Comma-separated tool names offered besides the chosen families [default: none]"),
           "<LIST>", "QEL_TOOLS")
      ->group("Tool selection");
  from_env(app.add_option("--exclude-tools", exclude, "Comma-separated tool names never offered [default: none]"),
           "<LIST>", "QEL_EXCLUDE_TOOLS")
      ->group("Tool selection");
  // Binds directly into the field; combining it with the other selections happens wherever
  // line.read_only is read.
  app.add_flag("--read-only", line.read_only, "Offer only the tools that read, whatever else was chosen [default: off]")
      ->envname("QEL_READ_ONLY")
      ->group("Tool selection");
  app.add_flag("--tool-annotations", line.tool_annotations,
               "Describe what each tool does (title, read-only, destructive, idempotent) in handshake-era tool "
               "lists too; stateless-revision lists always do [default: off]")
      ->envname("QEL_TOOL_ANNOTATIONS")
      ->group("Tool selection");
  app.add_flag("--structured-output", line.structured_output,
               "Give handshake-era tool lists each JSON tool's output schema and its results the answer as "
               "structured content beside the text; stateless-revision sessions always do [default: off]")
      ->envname("QEL_STRUCTURED_OUTPUT")
      ->group("Tool selection");
  app.add_flag("--resources", line.resources,
               "Offer handshake-era sessions the qel:// resource templates (repositories, issues, pull requests, "
               "builds, build logs) and argument completion; stateless-revision sessions always get them "
               "[default: off]")
      ->envname("QEL_RESOURCES")
      ->group("Tool selection");
  app.add_flag("--prompts", line.prompts,
               "Offer handshake-era sessions the workflow prompts (triage issues, review a pull request, explain a "
               "failed build, summarise activity) and argument completion; stateless-revision sessions always get "
               "them [default: off]")
      ->envname("QEL_PROMPTS")
      ->group("Tool selection");
  // 0 means no limit; the upper bound 1<<40 keeps the later cast to size_t from wrapping.
  from_env(app.add_option("--max-output-bytes", max_output_bytes,
                          "Cut a tool's result text after this many bytes, with a line saying how much was left out; "
                          "0 for no limit [default: 0]"),
           "<N>", "QEL_MAX_OUTPUT_BYTES")
      ->check(CLI::Range(0LL, 1LL << 40))
      ->group("Tool selection");

  // Starts at full, so that value stands when neither the option nor QEL_ANSWERS is set.
  std::string answers = "full";
  // IsMember makes any word but full or compact a parse error, so the later comparison only ever
  // sees one of the two.
  from_env(app.add_option("--answers", answers,
                          "full: every answer is the platform's record, every field. compact: what an assistant acts "
                          "on, about a quarter of the tokens of a list: people as their usernames, labels as their "
                          "names, nested records as their identifying fields, no avatars, e-mails, colours or "
                          "internal flags, absent, empty and false fields left out, long texts in lists cut with a "
                          "note naming the tool that gives them whole, and a next_page member (the call's arguments "
                          "for the next page) on a list whose page was full; the output schemas describe that view. "
                          "In HTTP mode an X-QEL-Answers header chooses per request [default: full]"),
           "<full|compact>", "QEL_ANSWERS")
      ->check(CLI::IsMember({"full", "compact"}))
      ->group("Tool selection");

  // content_safety starts at off for the same reason answers starts at full; repos and audit_log
  // stay empty, and their options' count() tells an absent option from a given one.
  std::string repos, audit_log, content_safety = "off";
  // Kept so that line.repos is assigned only when the option was given; an empty given value is
  // still assigned. The patterns are stored as text here, not parsed.
  auto* repos_option =
      from_env(app.add_option("--repos", repos,
                              "Comma-separated repositories the tools may name: slugs and globs such as group/proj, "
                              "group/* (one level) or group/** (any depth); a call naming anything else is refused "
                              "with a tool error and nothing is sent, and so is a write that names no repository "
                              "(qel_delete_workspace). qel_list_repositories, qel_list_group_repositories, "
                              "qel_list_groups, qel_list_sub_groups and qel_list_workspaces show only what lies in "
                              "the scope, so their pages may hold fewer items than asked for. In HTTP mode an "
                              "X-QEL-Repos header narrows it per request [default: every repository]. "
                              "Example: --repos 'acme/web,acme/tools/**'"),
               "<PATTERNS>", "QEL_REPOS")
          ->group("Guard rails");
  // Kept for the same reason as the repos handle; the path, `-` included, is passed on unchanged.
  auto* audit_option =
      from_env(app.add_option("--audit-log", audit_log,
                              "Append one JSON line per write call and per refused call to this file (- for standard "
                              "error): time, tool, repository and number, outcome, platform status and trace id, a "
                              "fingerprint of the caller's token (never the token), traceparent, duration. Reopened on "
                              "SIGHUP [default: none]. Example: --audit-log /var/log/qelkit/audit.jsonl"),
               "<PATH>", "QEL_AUDIT_LOG")
          ->group("Guard rails");
  // Restricted to off and strip; only strip turns stripping on below.
  from_env(app.add_option("--content-safety", content_safety,
                          "strip: remove from text people wrote (titles, bodies, comments, descriptions, labels, "
                          "knowledge-base chunks, build logs) the characters a reader never sees, where hidden "
                          "instructions to an agent live: every default-ignorable character of Unicode (tag characters, "
                          "bidirectional embeddings, overrides and isolates, zero-width and other invisible format "
                          "characters, variation selectors; an emoji keeps its U+FE0F and its zero-width joiners), "
                          "and HTML comments in Markdown. Names, ids, paths, URLs and numbers are "
                          "never changed. off: pass the platform's text as it is [default: off]. "
                          "Example: --content-safety strip"),
           "<off|strip>", "QEL_CONTENT_SAFETY")
      ->check(CLI::IsMember({"off", "strip"}))
      ->group("Guard rails");

  // Starts at deny, so without the option or QEL_CONFIRM_FALLBACK a client that cannot be asked
  // gets a refusal.
  std::string fallback = "deny";
  // Binds the keyword straight into line.confirm, unconverted; IsMember limits it to off,
  // destructive or writes.
  from_env(app.add_option("--confirm", line.confirm,
                          "Ask a person before calls run: destructive (the tools annotated destructive: deleting, "
                          "clearing, replacing, stopping, merging a pull request) or writes (every tool that is not a "
                          "read). A client that declares form elicitation gets a form to allow the call (2026-07-28: "
                          "an InputRequiredResult; a handshake-era client over stdio: an elicitation/create "
                          "request the call waits for); declining sends nothing [default: off]. Example: "
                          "--confirm destructive"),
           "<destructive|writes|off>", "QEL_CONFIRM")
      ->check(CLI::IsMember({"off", "destructive", "writes"}))
      ->group("Guard rails");
  from_env(app.add_option("--confirm-fallback", fallback,
                          "When --confirm applies and the client cannot be asked (no form elicitation, or a "
                          "handshake-era client over HTTP): deny answers a tool error and sends nothing; allow runs the call "
                          "[default: deny]. Example: --confirm-fallback allow"),
           "<deny|allow>", "QEL_CONFIRM_FALLBACK")
      ->check(CLI::IsMember({"deny", "allow"}))
      ->group("Guard rails");
  // Only the path is stored; the file is not opened and its length is not checked here.
  from_env(
      app.add_option("--state-key-file", line.state_key_file,
                     "A file of at least 32 secret bytes that signs the consent state clients hand back; give "
                     "every replica the same file so that any of them accepts the retry [default: a random key "
                     "per process, so replicas need sticky routing]. Example: --state-key-file /etc/qelkit/state.key"),
      "<PATH>", "QEL_STATE_KEY_FILE")
      ->group("Guard rails");

  // The help and version catches must precede the ParseError one, since CLI11 derives CallForHelp
  // and CallForVersion from ParseError and would otherwise report them as errors with 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Prints the help text and returns 0 without filling the CommandLine.
    app.exit(e);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    app.exit(e);
    return 0;
  } catch (const CLI::ParseError& e) {
    // Range and membership failures land here too; the message and usage go to standard error.
    app.exit(e, std::cerr, std::cerr);
    return 2;
  }
  // An empty --domain counts as absent, so QEL_DOMAIN still applies (the
  // parser reads the variable only when the option is left out).
  if (domain_option->count() > 0 && !domain.empty()) {
    line.domain = domain;
  } else if (const char* variable = std::getenv("QEL_DOMAIN"); variable != nullptr && variable[0] != '\0') {
    // Read by hand because an empty --domain counted as given and so kept the parser from applying
    // QEL_DOMAIN. With `--domain ''` and QEL_DOMAIN=x the domain is x; with both empty,
    // line.domain is left as it was.
    line.domain = variable;
  }
  // Even an empty value sets line.http once the option was given, so the test below means HTTP
  // mode, not a non-empty address.
  if (http_option->count() > 0) line.http = http;
  // A shared service may open a connection per call in flight, thousands in
  // a burst, each holding its TLS state: kept idle for long, they keep the
  // process at its peak size.
  if (line.http && idle_option->count() == 0) line.idle_connection_seconds = kHttpIdleConnectionSeconds;
  // These comma lists arrive as single strings and are split with the shared helper.
  line.allowed_origins = base::split_list(origins);
  line.allowed_hosts = base::split_list(hosts);
  line.trusted_proxies = base::split_list(proxies);
  // The predicate trims each entry in place and reports whether anything is left, so empty pieces
  // from a doubled or trailing comma are erased while the other entries keep their trimmed form.
  std::erase_if(line.authorization_servers, [](std::string& url) { return (url = std::string(base::trim(url))).empty(); });
  // The cast cannot wrap: the range check limits the value to 0 through 1<<40.
  line.max_output_bytes = static_cast<std::size_t>(max_output_bytes);
  line.toolsets = base::split_list(toolsets);
  line.tools = base::split_list(tools);
  line.exclude_tools = base::split_list(exclude);
  // Assigned only when given, so an absent --repos leaves line.repos as CommandLine declares it.
  if (repos_option->count() > 0) line.repos = repos;
  if (audit_option->count() > 0) line.audit_log = audit_log;
  // Only the exact keywords strip, compact and allow turn these on; the defaults set above map to
  // false.
  line.strip_untrusted_text = content_safety == "strip";
  line.compact_answers = answers == "compact";
  line.confirm_fallback_allow = fallback == "allow";
  return line;
}

}  // namespace qel::startup
