// Where the running server takes its domain and its access token from: the
// command line, the environment, $HOME/.qel/config.toml and the Secret
// Service, each checked through the real binary: the start line on stderr
// and the authorization header that reaches the mock platform.
#include <gtest/gtest.h>

#include "on_path.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "startup/keychain.hpp"
#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"

namespace {

using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;
using qeltest::TempDir;
using Clock = std::chrono::steady_clock;

// The path is relative to the temporary HOME; write_file, make_dir and the FIFO path all join it
// to that directory.
constexpr const char* kConfigPath = ".qel/config.toml";
// The whole tool text a call returns when no usable token was found. It is compared exactly in two
// tests, so any change to the message shows there.
constexpr const char* kAuthFailure = "认证失败：QEL_TOKEN 缺失或无效。请设置：export QEL_TOKEN=\"your_token\"";
constexpr const char* kRepoArgs = R"({"repo":"g/r"})";

// `text` with every "{domain}" replaced by `domain`.
std::string with_domain(std::string text, const std::string& domain) {
  const std::string placeholder = "{domain}";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + domain.size())) {
    text.replace(at, placeholder.size(), domain);
  }
  return text;
}

// Applies the same replacement to every name and value, so both the names of per-domain variables
// and their values can point at the mock.
std::map<std::string, std::string> with_domain(const std::map<std::string, std::string>& env,
                                               const std::string& domain) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : env) out[with_domain(name, domain)] = with_domain(value, domain);
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stderr with the time stamp taken off the front of every line that has
// one, so whole logs can be compared exactly.
std::string without_timestamps(const std::string& text) {
  // Matches a UTC stamp with six fractional digits only at the start of a line; lines without one
  // pass through unchanged. getline drops each newline, so one is added back after every line,
  // including a last line that had none.
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);) out += std::regex_replace(line, stamp, "") + "\n";
  return out;
}

// The start line as it reads once the stamp is removed, including the two spaces before the level.
// Several tests compare it exactly, so it must match the server's output byte for byte.
std::string start_line(const std::string& domain) {
  return "  INFO qelkit_mcp: qelkit-mcp starting (domain=" + domain + ")\n";
}

// Everything on stderr once the start line is complete (or once the process
// has ended without one). Until it reads a request the server writes nothing
// more, so this is all that start-up had to say.
std::string stderr_through_start_line(ServerProcess& server, int timeout_ms = 10000) {
  // Polls until the start line ends in a newline, so a half-written line is never returned. Each
  // round waits up to 20 ms for the process to exit, and a server that has exited returns its
  // stderr at once. Past the deadline, whatever was written is returned and the caller's
  // comparison fails.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    const std::string text = server.stderr_text();
    const auto at = text.find("qelkit-mcp starting");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) return text;
    if (server.wait_exit(20)) return server.stderr_text();
  }
  return server.stderr_text();
}

// A server with a fresh HOME and a clean environment (no QEL_TOKEN,
// QEL_DOMAIN or session bus from whoever runs the tests).
ServerProcess::Options plain_server(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // env holds only what the caller passes plus HOME. HOME points at the fresh temporary directory,
  // so the config file is read from there alone.
  ServerProcess::Options options;
  options.args = std::move(args);
  options.home = std::make_shared<TempDir>("qeltest-home");
  options.env = std::move(env);
  options.env["HOME"] = options.home->path();
  return options;
}

// A server pointed at the mock (--domain unless `domain_from_file`), with no
// QEL_TOKEN unless `env` brings one, and `config` (if any) as its file.
ServerProcess::Options mock_server(const MockPlatform& mock, const std::string& config,
                                   const std::map<std::string, std::string>& env = {}, bool domain_from_file = false) {
  // Clearing the arguments drops the --domain that for_mock puts there, so the domain has to come
  // from the file. An empty `config` writes no file. "{domain}" in the file and in env becomes the
  // mock's domain.
  auto options = ServerProcess::for_mock(mock, "");
  if (domain_from_file) options.args.clear();
  if (!config.empty()) options.home->write_file(kConfigPath, with_domain(config, mock.domain()));
  for (const auto& [name, value] : with_domain(env, mock.domain())) options.env[name] = value;
  return options;
}

// What one call left behind: the tool result, every request the mock recorded, and the server's
// stderr.
struct Exchange {
  qeltest::ToolResult result;
  std::vector<MockPlatform::RecordedRequest> requests;
  std::string stderr_text;
};

// One qel_get_repository call through a server started with `options`.
Exchange get_repository(MockPlatform& mock, ServerProcess::Options options) {
  // Clearing first leaves only this call's requests in the record; the client and its server end
  // when the function returns.
  mock.clear();
  McpClient client(std::move(options));
  client.initialize();
  Exchange exchange;
  exchange.result = client.call_tool("qel_get_repository", kRepoArgs);
  exchange.requests = mock.requests();
  exchange.stderr_text = client.process().stderr_text();
  return exchange;
}

// The authorization header of the single request an exchange sent, or
// nullopt when the request had none.
std::optional<std::string> authorization_of(const Exchange& exchange) {
  // Anything but exactly one request fails the test here, even if the returned nullopt happens to
  // equal what the caller expected.
  if (exchange.requests.size() != 1) {
    ADD_FAILURE() << exchange.requests.size() << " requests reached the platform\n" << exchange.stderr_text;
    return std::nullopt;
  }
  const auto& request = exchange.requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/g/r");
  // A repeated header fails this check, so the value returned is the only one that was sent.
  EXPECT_LE(request.header_count("authorization"), 1u);
  if (!request.has_header("authorization")) return std::nullopt;
  return request.header("authorization");
}

// ---- the domain ---------------------------------------------------------------------

enum class AtConfigPath { File, Directory, Fifo };

TEST(ConfigDomain, StartLineNamesTheDomainOfTheWinningSourceAndNothingElse) {
  const std::string full_file = R"(domain = "file.example"
git_protocol = "ssh"
editor = "vim"

[aliases]
co = "pr checkout"

[templates]
gitignore_repo = "qel/gitignore"
license_repo = "qel/license"

[auth."file.example"]
user = "alice"
last_login = 1700000000

[auth."file.example".users.alice]
storage = "config"
token = "A"

[plugins.extra]
enabled = true
)";
  const std::string only_domain = "domain = \"file.example\"\n";
  // Every case writes a domain first, yet only a file that is valid as a whole supplies it. Each
  // of these leaves the default qel.dev: a wrong type, a repeated key, a later syntax error, bytes
  // that are not UTF-8, an unknown storage spelling, a user entry without storage, or a directory
  // or FIFO at the path. Keys and tables the server does not know are accepted.
  const struct {
    const char* name;
    AtConfigPath kind;
    std::string config;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* domain;
  } cases[] = {
      {"domain only", AtConfigPath::File, only_domain, {}, {}, "file.example"},
      {"keys and tables this server does not know", AtConfigPath::File, full_file, {}, {}, "file.example"},
      {"QEL_DOMAIN beats the file", AtConfigPath::File, only_domain, {}, {{"QEL_DOMAIN", "env.example"}},
       "env.example"},
      {"--domain beats QEL_DOMAIN and the file", AtConfigPath::File, only_domain,
       {"--domain", "cli.example"}, {{"QEL_DOMAIN", "env.example"}}, "cli.example"},
      {"user entry without storage", AtConfigPath::File,
       only_domain + "[auth.\"file.example\".users.alice]\ntoken = \"A\"\n", {}, {}, "qel.dev"},
      {"storage spelled Keyring", AtConfigPath::File,
       only_domain + "[auth.\"file.example\".users.alice]\nstorage = \"Keyring\"\n", {}, {}, "qel.dev"},
      {"a value of the wrong type", AtConfigPath::File, only_domain + "git_protocol = 2\n", {}, {}, "qel.dev"},
      {"the same key twice", AtConfigPath::File, only_domain + "domain = \"other.example\"\n", {}, {}, "qel.dev"},
      {"TOML syntax error after the domain", AtConfigPath::File, only_domain + "[[[auth\n", {}, {}, "qel.dev"},
      {"bytes that are not UTF-8", AtConfigPath::File, only_domain + "# \xff\xfe\x80\n", {}, {}, "qel.dev"},
      {"binary garbage", AtConfigPath::File, std::string("\x7f" "ELF\0\0\x01\x02\n", 9), {}, {}, "qel.dev"},
      {"a directory at the path", AtConfigPath::Directory, "", {}, {}, "qel.dev"},
      {"a FIFO without a writer at the path", AtConfigPath::Fifo, "", {}, {}, "qel.dev"},
  };
  // The binary case states its length, 9, because it holds NUL bytes that would otherwise end the
  // string early.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a token, so that start-up has no reason to warn about one.
    auto env = c.env;
    env["QEL_TOKEN"] = "t";
    auto options = plain_server(c.args, env);
    switch (c.kind) {
      case AtConfigPath::File:
        options.home->write_file(kConfigPath, c.config);
        break;
      case AtConfigPath::Directory:
        options.home->make_dir(kConfigPath);
        break;
      case AtConfigPath::Fifo:
        options.home->make_dir(".qel");
        // No writer ever opens this FIFO, so a blocking open for reading would never return; the
        // time limit below would catch a server that did that.
        ASSERT_EQ(::mkfifo((options.home->path() + "/" + kConfigPath).c_str(), 0600), 0);
        break;
    }
    const auto start = Clock::now();
    ServerProcess server(options);
    // The whole stderr, stamps removed, must be the start line alone. No warning about a bad file
    // is printed, and the domain named is that of the winning source.
    EXPECT_EQ(without_timestamps(stderr_through_start_line(server)), start_line(c.domain));
    // Every case must start within three seconds, the FIFO included.
    EXPECT_LT(seconds_since(start), 3.0);
    // A timeout of 0 checks without waiting; nullopt means the server is still running, waiting
    // for a client on stdin.
    EXPECT_EQ(server.wait_exit(0), std::nullopt) << "the server did not wait for its client";
  }
}

TEST(ConfigDomain, FileDomainIsWhereRequestsGoAndWhoseTokenIsUsed) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  // Only the file names the mock's domain here. A request that reaches the mock carrying the
  // file's token for that domain shows the file's domain chose both the address and the token.
  const auto exchange = get_repository(mock, mock_server(mock,
                                                         "domain = \"{domain}\"\n"
                                                         "[auth.\"{domain}\".users.alice]\n"
                                                         "storage = \"config\"\n"
                                                         "token = \"file-token\"\n",
                                                         {}, /*domain_from_file=*/true));
  EXPECT_EQ(exchange.result.text, R"({"name":"r"})");
  EXPECT_FALSE(exchange.result.is_error);
  EXPECT_EQ(authorization_of(exchange), "Bearer file-token");
  EXPECT_NE(without_timestamps(exchange.stderr_text).find(start_line(mock.domain())), std::string::npos)
      << exchange.stderr_text;
}

// ---- the token ------------------------------------------------------------------

// "{domain}" in names, values and files stands for the mock's domain
// localhost:<port>; its per-domain variable keeps the colon.
const std::string kAliceAndBob = R"([auth."{domain}".users.bob]
storage = "config"
token = "B"

[auth."{domain}".users.alice]
storage = "config"
token = "A"
)";

TEST(TokenSource, EachSourceReachesThePlatformAsTheBearerToken) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string config;
    const char* authorization;
  } cases[] = {
      {"QEL_TOKEN beats everything else",
       {{"QEL_TOKEN", "env-token"}, {"QEL_TOKEN_{domain}", "domain-token"}},
       kAliceAndBob,
       "Bearer env-token"},
      {"empty QEL_TOKEN gives way to the per-domain variable",
       {{"QEL_TOKEN", ""}, {"QEL_TOKEN_{domain}", "domain-token"}},
       kAliceAndBob,
       "Bearer domain-token"},
      {"QEL_TOKEN that is not UTF-8 gives way to the per-domain variable",
       {{"QEL_TOKEN", "\xff\xfe"}, {"QEL_TOKEN_{domain}", "domain-token"}},
       "",
       "Bearer domain-token"},
      {"first user by name when none is active", {}, kAliceAndBob, "Bearer A"},
      {"the active user", {}, "[auth.\"{domain}\"]\nuser = \"bob\"\n" + kAliceAndBob, "Bearer B"},
      {"empty variables fall through to the file",
       {{"QEL_TOKEN", ""}, {"QEL_TOKEN_{domain}", ""}},
       kAliceAndBob,
       "Bearer A"},
      {"host-level token of the active user who is not in users", {},
       "[auth.\"{domain}\"]\nuser = \"carol\"\nusername = \"carol\"\ntoken = \"H\"\n" + kAliceAndBob,
       "Bearer H"},
      {"host-level token of the older single-user layout", {},
       "[auth.\"{domain}\"]\nusername = \"carol\"\ntoken = \"H\"\n", "Bearer H"},
      {"the entry of this domain among others", {},
       "[auth.\"qel.dev\"]\nusername = \"x\"\ntoken = \"wrong\"\n"
       "[auth.\"{domain}\"]\nusername = \"x\"\ntoken = \"right\"\n",
       "Bearer right"},
  };
  // Each server gets --domain pointing at the mock, so the file only supplies tokens. The order
  // is: a non-empty, UTF-8 QEL_TOKEN; then QEL_TOKEN_ plus the domain, colon kept; then the file's
  // active user; then the first user by name (alice, though bob is written first); then the
  // host-level token when its username is the active user or no user is set.
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto exchange = get_repository(mock, mock_server(mock, c.config, c.env));
    EXPECT_EQ(authorization_of(exchange), c.authorization);
    EXPECT_EQ(exchange.result.text, R"({"name":"r"})");
  }
}

TEST(TokenSource, WithoutAUsableTokenNothingIsSentAndTheUserIsToldHowToSetOne) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string config;
  } cases[] = {
      {"no source at all", {}, ""},
      {"only an empty QEL_TOKEN", {{"QEL_TOKEN", ""}}, ""},
      {"per-domain variable with the colon replaced", {{"QEL_TOKEN_localhost_{port}", "t"}}, ""},
      {"active user stored in the file with an empty token, host token set", {},
       "[auth.\"{domain}\"]\nuser = \"alice\"\nusername = \"alice\"\ntoken = \"H\"\n"
       "[auth.\"{domain}\".users.alice]\nstorage = \"config\"\ntoken = \"\"\n"},
      {"active user stored in the file without a token", {},
       "[auth.\"{domain}\".users.alice]\nstorage = \"config\"\n"},
      {"host-level token belongs to another user", {},
       "[auth.\"{domain}\"]\nuser = \"carol\"\nusername = \"dave\"\ntoken = \"H\"\n"},
      {"credentials only for another host", {}, "[auth.\"qel.dev\"]\nusername = \"x\"\ntoken = \"H\"\n"},
      {"host name differing only in case", {}, "[auth.\"LOCALHOST:{port}\"]\nusername = \"x\"\ntoken = \"H\"\n"},
  };
  // Each case below expects the request to reach the mock without an authorization header. None of
  // these counts as a token: an empty file token for the active user (the host token does not
  // stand in), a host token belonging to another user, a host name matched in the wrong case, or a
  // per-domain variable whose colon became an underscore.
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.status = 401, .body = R"({"message":"unauthorized"})"}});
  const std::string port = std::to_string(mock.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env;
    // {port} marks places where the colon form of the domain cannot stand, such as these names and
    // the upper-case host, so it is filled in here before mock_server fills any {domain}.
    for (const auto& [name, value] : c.env) env[std::regex_replace(name, std::regex(R"(\{port\})"), port)] = value;
    const std::string config = std::regex_replace(c.config, std::regex(R"(\{port\})"), port);
    const auto exchange = get_repository(mock, mock_server(mock, config, env));
    EXPECT_EQ(authorization_of(exchange), std::nullopt);
    EXPECT_EQ(exchange.result.text, kAuthFailure);
    EXPECT_TRUE(exchange.result.is_error);
    EXPECT_FALSE(exchange.result.error.has_value());
  }
}

TEST(TokenSource, TokenFromTheFileThatCannotBeAHeaderStopsStartupWithoutShowingIt) {
  const struct {
    const char* name;
    const char* toml_token;  // as written between the quotes in the file
  } cases[] = {
      {"line feed", R"(secret-part\nrest)"},
      {"carriage return", R"(secret-part\rrest)"},
      {"DEL", R"(secret-part\u007frest)"},
  };
  MockPlatform mock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.clear();
    ServerProcess server(mock_server(mock, std::string("[auth.\"{domain}\".users.alice]\nstorage = \"config\"\n") +
                                               "token = \"" + c.toml_token + "\"\n"));
    // Start-up stops with status 1 before the start line. The message reports the header failure
    // without any part of the token, stdout stays silent for 200 ms, and nothing reaches the mock.
    EXPECT_EQ(server.wait_exit(), 1);
    const std::string err = server.stderr_text();
    EXPECT_NE(err.find("Error: 认证失败：failed to parse header value\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret-part"), std::string::npos) << err;
    EXPECT_EQ(err.find("rest"), std::string::npos) << err;
    EXPECT_EQ(err.find("qelkit-mcp starting"), std::string::npos) << err;
    EXPECT_EQ(server.read_line(200), std::nullopt);
    EXPECT_TRUE(mock.requests().empty());
  }
}

// ---- the Secret Service ------------------------------------------------------------

using qeltest::on_path;

// Wraps the text in single quotes, inside which the shell expands nothing. Each quote within
// becomes '\'' (close, escaped quote, reopen). Example: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The active user alice is kept in the keyring, so the file holds no token and only the Secret
// Service can supply one.
const std::string kAliceInKeyring = R"([auth."{domain}"]
user = "alice"

[auth."{domain}".users.alice]
storage = "keyring"
)";

// One stored secret, with the two attributes the script writes: service and username.
struct KeyringItem {
  std::string service;  // "{domain}" is the mock's domain
  std::string username;
  std::string secret;
};

// Run with `dbus-run-session -- sh <script>`: brings up an unlocked
// gnome-keyring on the private bus, stores the items as other tools do, then
// becomes the server. Only the server writes to stdout. Status 77: no
// Secret Service could be brought up here.
std::string keyring_session_script(const std::vector<KeyringItem>& items, const std::string& domain) {
  // The daemon is unlocked with a password piped on stdin. Status 77 from the script means the
  // keyring or a store failed before the server ran, and the test treats that as a skip. Each
  // store sends its output to stderr, so stdout carries only the server's protocol.
  std::string script =
      "printf '%s' pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || {\n"
      "  echo 'qeltest: gnome-keyring-daemon did not start' >&2; exit 77; }\n";
  for (const auto& item : items) {
    script += "printf '%s' " + shell_quoted(item.secret) + " | secret-tool store --label=x service " +
              shell_quoted(with_domain(item.service, domain)) + " username " + shell_quoted(item.username) +
              " >&2 || { echo 'qeltest: secret-tool store failed' >&2; exit 77; }\n";
  }
  // exec replaces the shell with the server, so the server reads the session's stdin directly and
  // its exit ends dbus-run-session. --domain is passed here because the script's arguments replace
  // those of mock_server.
  script += "exec " + shell_quoted(QELKIT_MCP_BINARY) + " --domain " + shell_quoted(domain) + "\n";
  return script;
}

TEST(KeyringToken, ItemOfTheActiveUserInARealSecretServiceBecomesTheBearerToken) {
  // A build without libsecret has another keychain kind, and this test would show nothing there.
  if (qel::startup::system_keychain_kind() != "secret-service") {
    GTEST_SKIP() << "the server is built without libsecret, so it reads no Secret Service";
  }
  // All four programs are needed: for the private bus, the keyring, storing items, and running the
  // script.
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool", "sh"}) {
    if (!on_path(program)) GTEST_SKIP() << program << " is not installed; cannot start a private Secret Service";
  }
  const struct {
    const char* name;
    std::vector<KeyringItem> items;
    std::optional<std::string> authorization;
  } cases[] = {
      {"plain token", {{"qelkit:{domain}", "alice", "kt-1"}}, "Bearer kt-1"},
      {"OAuth blob, expired", {{"qelkit:{domain}", "alice", R"({"access_token":"t2","expires_at":1})"}}, "Bearer t2"},
      {"JSON without access_token is the token as it stands",
       {{"qelkit:{domain}", "alice", R"({"refresh_token":"r"})"}},
       R"(Bearer {"refresh_token":"r"})"},
      {"items only for another user or another domain",
       {{"qelkit:{domain}", "bob", "kt-bob"}, {"qelkit:qel.dev", "alice", "kt-other"}},
       std::nullopt},
  };
  // An expired OAuth blob still yields its access_token, and JSON with no access_token is sent as
  // it stands. Items stored only for another user or another domain yield no header at all.
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.clear();
    // The daemon keeps everything in this directory, never in the keyrings
    // of whoever runs the tests.
    auto options = mock_server(mock, kAliceInKeyring);
    const TempDir& home = *options.home;
    const std::string runtime = home.make_dir("run");
    // owner_all gives the runtime directory mode 0700, as the XDG base directory rules require of
    // it.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string script = home.write_file("session.sh", keyring_session_script(c.items, mock.domain()));
    // The binary becomes dbus-run-session running the script, whose arguments replace those of
    // mock_server.
    options.binary = "dbus-run-session";
    options.args = {"--", "sh", script};
    options.env["XDG_RUNTIME_DIR"] = runtime;
    options.env["XDG_DATA_HOME"] = home.make_dir("data");
    options.env["XDG_CONFIG_HOME"] = home.make_dir("config");
    options.env["XDG_CACHE_HOME"] = home.make_dir("cache");

    McpClient client(options, 20000);
    ServerProcess& session = client.process();
    // However the case ends, the server gets its end of input and exits on
    // its own, so that dbus-run-session takes the bus and the keyring daemon
    // down with it instead of being killed and leaving them behind.
    struct EndSession {
      ServerProcess& session;
      ~EndSession() {
        session.close_stdin();
        session.wait_exit(10000);
      }
    } end_session{session};
    // The start line gets up to 30 seconds, because the bus and the keyring start before the
    // server does.
    const std::string err = stderr_through_start_line(session, 30000);
    if (err.find("qelkit-mcp starting") == std::string::npos) {
      const auto status = session.wait_exit(5000);
      // Status 77 is the script's own sign that no Secret Service could start, so the case is
      // skipped. Any other ending fails, reporting the status, or "running" if the process has not
      // exited.
      if (status == 77) GTEST_SKIP() << "no Secret Service could be started on a private bus:\n" << err;
      FAIL() << "the server did not start inside the private session (status "
             << (status ? std::to_string(*status) : "running") << ")\n"
             << err;
    }
    client.initialize();
    Exchange exchange;
    exchange.result = client.call_tool("qel_get_repository", kRepoArgs);
    exchange.requests = mock.requests();
    exchange.stderr_text = session.stderr_text();
    EXPECT_EQ(authorization_of(exchange), c.authorization) << exchange.stderr_text;
    // End of input lets the server exit on its own, and status 0 shows it did. The guard's later
    // wait then finds a process that has already ended.
    session.close_stdin();
    EXPECT_EQ(session.wait_exit(10000), 0) << session.stderr_text();
  }
}

TEST(KeyringToken, WithoutASessionBusStartupGoesOnQuicklyWithoutAToken) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.status = 401, .body = "{}"}});
  // The file places alice in the keyring, so start-up would ask the Secret Service, which has no
  // bus to reach here.
  auto options = mock_server(mock, kAliceInKeyring);
  // No DBUS_SESSION_BUS_ADDRESS (the environment is clean) and no per-user
  // bus socket in the runtime directory.
  const std::string runtime = options.home->make_dir("run");
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // XDG_RUNTIME_DIR points to an empty directory, so no bus socket can be found there.
  options.env["XDG_RUNTIME_DIR"] = runtime;

  const auto start = Clock::now();
  McpClient client(options);
  client.initialize();
  // The time covers start and initialize; more than two seconds means start-up waited on the
  // keyring.
  const double startup = seconds_since(start);
  EXPECT_LT(startup, 2.0) << "start-up waited for a keyring that cannot answer";
  const auto result = client.call_tool("qel_get_repository", kRepoArgs);
  Exchange exchange{result, mock.requests(), client.process().stderr_text()};
  EXPECT_EQ(authorization_of(exchange), std::nullopt);
  EXPECT_EQ(result.text, kAuthFailure);
  // rfind at position 0 tests that the stderr, stamps removed, begins with the start line, so no
  // keyring warning came before it.
  EXPECT_EQ(without_timestamps(exchange.stderr_text).rfind(start_line(mock.domain()), 0), 0u)
      << "start-up logged more than its start line:\n"
      << exchange.stderr_text;
}

}  // namespace
