// Process entry: command line, the start-up log line, the domain's sources,
// and how start-up failures end the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>

#include "startup/keychain.hpp"
#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"

namespace {

using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;

ServerProcess::Options bare(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  ServerProcess::Options options;
  options.args = std::move(args);
  options.home = std::make_shared<qeltest::TempDir>();
  env["HOME"] = options.home->path();
  options.env = std::move(env);
  return options;
}

std::string all_stdout(ServerProcess& server) {
  std::string out;
  while (auto line = server.read_line(2000)) out += *line + "\n";
  return out;
}

// The messages of the server's WARN lines, in order (time stamps dropped).
std::vector<std::string> warnings(const std::string& stderr_text) {
  static const std::regex line(R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN qelkit_mcp: ([^\n]*))");
  std::vector<std::string> found;
  for (std::sregex_iterator it(stderr_text.begin(), stderr_text.end(), line), end; it != end; ++it) {
    found.push_back((*it)[2]);
  }
  return found;
}

std::string start_line_domain(const std::string& stderr_text) {
  std::smatch match;
  static const std::regex line(R"(  INFO qelkit_mcp: qelkit-mcp starting \(domain=([^\n]*)\)\n)");
  return std::regex_search(stderr_text, match, line) ? match[1].str() : "(no start line)";
}

TEST(Startup, VersionHelpAndUsageErrors) {
  {
    ServerProcess server(bare({"--version"}));
    EXPECT_EQ(all_stdout(server), "qelkit-mcp 1.0.0\n");
    EXPECT_EQ(server.wait_exit(), 0);
  }
  {
    ServerProcess server(bare({"-V"}));
    EXPECT_EQ(all_stdout(server), "qelkit-mcp 1.0.0\n");
    EXPECT_EQ(server.wait_exit(), 0);
  }
  {
    ServerProcess server(bare({"--help"}));
    std::string help = all_stdout(server);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_NE(help.find("QEL MCP Server"), std::string::npos) << help;
    EXPECT_NE(help.find("--domain"), std::string::npos) << help;
    EXPECT_NE(help.find("QEL domain [default: qel.dev]"), std::string::npos) << help;
  }
  for (auto args : {std::vector<std::string>{"--bogus"}, {"--domain"}, {"extra"}, {"-d", "x"}}) {
    ServerProcess server(bare(args));
    EXPECT_EQ(server.wait_exit(), 2) << args[0];
    EXPECT_EQ(server.read_line(200), std::nullopt);
    EXPECT_FALSE(server.stderr_text().empty());
  }
}

TEST(Startup, LogsOneStartLineWithTheResolvedDomain) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* domain;
  } cases[] = {
      {{}, {}, "qel.dev"},
      {{}, {{"QEL_DOMAIN", "env.example"}}, "env.example"},
      {{"--domain", "cli.example"}, {{"QEL_DOMAIN", "env.example"}}, "cli.example"},
      {{"--domain=cli.example"}, {}, "cli.example"},
  };
  for (const auto& c : cases) {
    ServerProcess server(bare(c.args, c.env));
    server.close_stdin();
    server.wait_exit();
    std::regex expected(std::string(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO qelkit_mcp: qelkit-mcp starting \(domain=)") +
                        c.domain + R"(\)\n)");
    EXPECT_TRUE(std::regex_search(server.stderr_text(), expected)) << server.stderr_text();
  }
}

TEST(Startup, TokenThatCannotBeAHeaderEndsStartupWithoutShowingIt) {
  for (std::string token : {std::string("abc\ndef"), std::string("abc\rdef"), std::string("abc\x7f" "def")}) {
    ServerProcess server(bare({}, {{"QEL_TOKEN", token}}));
    EXPECT_EQ(server.wait_exit(), 1);
    std::string err = server.stderr_text();
    EXPECT_NE(err.find("Error: 认证失败：failed to parse header value\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("abc"), std::string::npos);
    EXPECT_EQ(server.read_line(200), std::nullopt);
  }
}

TEST(Startup, DomainReachesTheApiBaseAddress) {
  MockPlatform mock;
  mock.on("GET", "/g/r", {{.body = R"({"name":"r"})"}});
  // As a host, and as the URL a user copies from the browser.
  for (const std::string& domain : {mock.domain(), "https://" + mock.domain() + "/g/"}) {
    SCOPED_TRACE(domain);
    auto options = ServerProcess::for_mock(mock);
    options.args.clear();
    options.env["QEL_DOMAIN"] = domain;
    McpClient client(options);
    client.initialize();
    EXPECT_EQ(client.call_tool("qel_get_repository", R"({"repo":"g/r"})").text, R"({"name":"r"})");
  }
}

// A domain given as a URL or with a path is cut down to its host with one
// warning; an empty one counts as absent. With a token, so that the domain's
// warning is the only one.
TEST(Startup, DomainGivenAsAUrlBecomesItsHostAndAnEmptyOneIsAbsent) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* config;
    const char* domain;
    std::vector<std::string> warned;  // parts of the one warning; none when empty
  } cases[] = {
      {"URL with a trailing slash", {"--domain", "https://qel.dev/"}, {}, "", "qel.dev",
       {R"(the domain "https://qel.dev/" from --domain or QEL_DOMAIN)", R"(using "qel.dev")"}},
      {"URL with a port, a path, a query and a fragment in QEL_DOMAIN", {},
       {{"QEL_DOMAIN", "http://qel.example:8443/a/b?c=d#e"}}, "", "qel.example:8443", {R"(using "qel.example:8443")"}},
      {"host with a trailing slash", {"--domain=qel.example/"}, {}, "", "qel.example", {R"(using "qel.example")"}},
      {"URL with user information, which is not shown", {"--domain", "https://me:hunter2@qel.example/"}, {}, "",
       "qel.example", {"(a URL with user information)", R"(using "qel.example")"}},
      {"URL in the configuration file", {}, {}, "domain = \"https://file.example\"\n", "file.example",
       {"from the configuration file", R"(using "file.example")"}},
      {"URL without a host", {"--domain", "https:///x"}, {}, "", "qel.dev", {"has no host name; ignoring it"}},
      {"host and port stay as they are", {"--domain", "localhost:8443"}, {}, "", "localhost:8443", {}},
      {"empty --domain falls back to QEL_DOMAIN", {"--domain", ""}, {{"QEL_DOMAIN", "env.example"}}, "",
       "env.example", {}},
      {"empty QEL_DOMAIN falls back to the file", {}, {{"QEL_DOMAIN", ""}}, "domain = \"file.example\"\n",
       "file.example", {}},
      {"empty everywhere falls back to the default", {"--domain", ""}, {{"QEL_DOMAIN", ""}}, "domain = \"\"\n",
       "qel.dev", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    env["QEL_TOKEN"] = "t";
    auto options = bare(c.args, env);
    if (c.config[0] != '\0') options.home->write_file(".qel/config.toml", c.config);
    ServerProcess server(options);
    server.close_stdin();
    EXPECT_NE(server.wait_exit(), std::nullopt);
    EXPECT_EQ(all_stdout(server), "");
    const std::string err = server.stderr_text();
    EXPECT_EQ(start_line_domain(err), c.domain) << err;
    const auto warned = warnings(err);
    ASSERT_EQ(warned.size(), c.warned.empty() ? 0u : 1u) << err;
    for (const auto& part : c.warned) EXPECT_NE(warned[0].find(part), std::string::npos) << part << "\n" << err;
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  }
}

// With no token, start-up says once where it looked; never with a token, and
// never in a shared HTTP deployment, where callers bring their own.
TEST(Startup, WithoutATokenOneWarningNamesWhereItLooked) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool warns;
  } cases[] = {
      {"stdio without a token", {"--domain", "a-b.example"}, {}, true},
      {"stdio with an empty QEL_TOKEN", {"--domain", "a-b.example"}, {{"QEL_TOKEN", ""}}, true},
      {"stdio with QEL_TOKEN", {"--domain", "a-b.example"}, {{"QEL_TOKEN", "tok-secret"}}, false},
      {"stdio with the per-domain variable", {"--domain", "a-b.example"}, {{"QEL_TOKEN_abexample", "tok-secret"}},
       false},
      {"HTTP, callers send their own token", {"--domain", "a-b.example", "--http", "127.0.0.1:0"}, {}, false},
      {"HTTP lending the start-up token to local callers",
       {"--domain", "a-b.example", "--http", "127.0.0.1:0", "--http-local-token"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = bare(c.args, c.env);
    const std::string config_path = options.home->path() + "/.qel/config.toml";
    ServerProcess server(options);
    const bool http = std::find(c.args.begin(), c.args.end(), "--http") != c.args.end();
    if (http) {
      server.stderr_text_once("listening on");
      server.kill(SIGTERM);
    } else {
      server.close_stdin();
    }
    EXPECT_NE(server.wait_exit(), std::nullopt);
    EXPECT_EQ(all_stdout(server), "");
    const std::string err = server.stderr_text();
    EXPECT_EQ(err.find("tok-secret"), std::string::npos) << err;
    const auto warned = warnings(err);
    ASSERT_EQ(warned.size(), c.warns ? 1u : 0u) << err;
    if (!c.warns) continue;
    // After the start line, which stays the first line.
    EXPECT_EQ(start_line_domain(err.substr(0, err.find(" WARN "))), "a-b.example") << err;
    for (const std::string& place : {std::string("QEL_TOKEN and QEL_TOKEN_abexample"), config_path}) {
      EXPECT_NE(warned[0].find(place), std::string::npos) << place << "\n" << err;
    }
    if (qel::startup::system_keychain_kind() == "secret-service") {
      EXPECT_NE(warned[0].find("system keyring (Secret Service)"), std::string::npos) << err;
    }
  }
}

// A domain with a port has no per-domain variable a shell could set: the
// warning names only QEL_TOKEN, and says why.
TEST(Startup, TheWarningNamesNoVariableNoShellCanSet) {
  auto options = bare({"--domain", "localhost:41601"}, {});
  ServerProcess server(options);
  server.close_stdin();
  EXPECT_NE(server.wait_exit(), std::nullopt);
  const auto warned = warnings(server.stderr_text());
  ASSERT_EQ(warned.size(), 1u) << server.stderr_text();
  EXPECT_NE(warned[0].find("the environment variable QEL_TOKEN (this domain has no per-domain variable"),
            std::string::npos)
      << warned[0];
  EXPECT_EQ(warned[0].find("QEL_TOKEN and QEL_TOKEN_localhost:41601"), std::string::npos) << warned[0];
}

}  // namespace
