// Start-up time, memory, concurrency and CPU per call of the real binary,
// measured against the local HTTPS mock platform, with a Node server on the
// official MCP SDK as the peer for the CPU figures. Prints one line per figure.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "answers.hpp"
#include "rails/repo_scope.hpp"
#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qeltest::McpClient;
using qeltest::MockPlatform;
using qeltest::ServerProcess;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      return value;
    }
  }
  return -1;
}

// CPU time of another process: user plus system time of all its threads,
// running and finished, the figure /proc/PID/stat gives as utime+stime in
// 10 ms ticks, read here through the process CPU clock in nanoseconds.
double cpu_ms(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) {
    throw std::runtime_error("cannot read the CPU clock of process " + std::to_string(pid));
  }
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

using Call = std::function<void(McpClient&)>;

// A tools/call that must come back as a success.
Call tool_call(std::string name, std::string arguments) {
  return [name = std::move(name), arguments = std::move(arguments)](McpClient& client) {
    auto result = client.call_tool(name, arguments);
    if (result.error || result.is_error) throw std::runtime_error(name + " failed: " + result.text);
  };
}

std::function<std::string(McpClient&)> raw_call(std::string name, std::string arguments) {
  return [name = std::move(name), arguments = std::move(arguments)](McpClient& client) {
    return client.call_tool_raw(name, arguments);
  };
}

Call tools_list() {
  return [](McpClient& client) { client.request_raw("tools/list", "{}"); };
}

// Server CPU per call over `calls` calls made one after another, after
// `warmup` calls that fill caches and connection pools.
double cpu_ms_per_call(McpClient& client, const Call& call, int warmup, int calls) {
  for (int i = 0; i < warmup; ++i) call(client);
  double before = cpu_ms(client.process().pid());
  for (int i = 0; i < calls; ++i) call(client);
  return (cpu_ms(client.process().pid()) - before) / calls;
}

// The peer needs node and its packages (bench/run.sh installs them).
std::optional<ServerProcess::Options> peer_options(const MockPlatform& mock) {
  std::filesystem::path dir = QEL_BENCH_DIR "/peer";
  if (!std::filesystem::exists(dir / "node_modules/@modelcontextprotocol/sdk")) return std::nullopt;
  ServerProcess::Options options;
  options.binary = "node";
  options.args = {(dir / "server.mjs").string()};
  options.env = {{"PEER_PORT", std::to_string(mock.port())}, {"PEER_CA", mock.ca_file()}, {"PEER_TOKEN", "test-token"}};
  return options;
}

struct Workload {
  const char* name;
  Call call;
  int warmup, calls;
  const char* note = "";
  bool peer_has_it = true;  // the peer serves two tools only
  // The platform path the call GETs, for the floor program; none: no floor.
  const char* floor_path = nullptr;
  // The call's raw answer line, to size the floor's answer like ours.
  std::function<std::string(McpClient&)> raw = nullptr;
};

std::string fmt_ms(const char* format, double a, double b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The length of the escaped result text in an answer line.
std::size_t escaped_text_bytes(const std::string& line) {
  auto start = line.find(R"("text":")");
  auto end = line.rfind(R"("}])");
  return start == std::string::npos || end == std::string::npos || end < start ? 0 : end - start - 8;
}

// CPU per call of the floor program (bench/floor.cpp) for a workload.
std::optional<double> floor_cpu_ms_per_call(const MockPlatform& mock, const Workload& w, McpClient& ours) {
  if (!w.floor_path || !w.raw) return std::nullopt;
  ServerProcess::Options options;
  options.binary = QEL_FLOOR_BINARY;
  options.env = {{"FLOOR_URL", mock.base_url() + w.floor_path},
                 {"FLOOR_ANSWER_BYTES", std::to_string(escaped_text_bytes(w.raw(ours)))},
                 {"SSL_CERT_FILE", mock.ca_file()}};
  McpClient floor(std::move(options));
  floor.initialize();
  return cpu_ms_per_call(floor, w.call, w.warmup, w.calls);
}

void report_cpu_per_call(const MockPlatform& mock, const std::vector<Workload>& workloads) {
  McpClient ours(ServerProcess::for_mock(mock));
  ours.initialize();
  std::optional<McpClient> peer;
  if (auto options = peer_options(mock)) {
    peer.emplace(std::move(*options), 30000);
    peer->initialize();
  } else {
    std::printf("(no peer: run through bench/run.sh, which installs bench/peer's packages)\n");
  }
  for (const auto& w : workloads) {
    double mine = cpu_ms_per_call(ours, w.call, w.warmup, w.calls);
    std::string beside;
    if (auto floor = floor_cpu_ms_per_call(mock, w, ours)) {
      beside += fmt_ms(", floor %.4f ms, ratio to floor %.2f", *floor, mine / *floor);
    }
    if (peer && w.peer_has_it) {
      double theirs = cpu_ms_per_call(*peer, w.call, w.warmup, w.calls);
      beside += fmt_ms(", node peer %.4f ms, ratio to peer %.3f", theirs, mine / theirs);
    }
    std::printf("CPU per call, %s: %.4f ms%s (%d calls each)%s\n", w.name, mine, beside.c_str(), w.calls, w.note);
  }
}

// The same list call with and without its structured content (rendered in
// the same pass: the goal is at most 1.3 times the CPU).
void report_structured_cost(const MockPlatform& mock, const Call& call, const char* name) {
  McpClient plain(ServerProcess::for_mock(mock));
  plain.initialize();
  auto options = ServerProcess::for_mock(mock);
  options.args.push_back("--structured-output");
  McpClient structured(std::move(options));
  structured.initialize();
  double without = cpu_ms_per_call(plain, call, 200, 2000);
  double with = cpu_ms_per_call(structured, call, 200, 2000);
  std::printf("CPU per call, %s: %.4f ms, with structured content %.4f ms, ratio %.3f (goal <= 1.3; 2000 calls each)\n",
              name, without, with, with / without);
}

// Growth of the peak RSS over one call whose answer is `answer_bytes` long,
// made on a warm process.
void report_call_peak_memory(MockPlatform& mock, std::size_t answer_bytes, const Call& call, const Call& warm_up) {
  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  for (int i = 0; i < 20; ++i) warm_up(client);
  long before = peak_rss_kb(client.process().pid());
  call(client);
  long after = peak_rss_kb(client.process().pid());
  double answer_kb = answer_bytes / 1024.0;
  std::printf("peak RSS growth over one call with a %.1f MB answer: %.1f MB (%.2f x the answer)\n", answer_kb / 1024.0,
              (after - before) / 1024.0, (after - before) / answer_kb);
}

// A cold burst: `calls` writes at once on a fresh process, each on a new TLS
// connection (writes never reuse one), verified against the system's CA
// bundle plus the mock's CA, which is what production pays: the bench's
// one-certificate CA alone would hide the cost of parsing a trust store.
void report_cold_burst(MockPlatform& mock, int calls) {
  std::string bundle = std::filesystem::temp_directory_path() / "qelkit-bench-bundle.pem";
  {
    std::ofstream out(bundle, std::ios::binary);
    std::ifstream system_bundle("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
    std::ifstream test_ca(mock.ca_file(), std::ios::binary);
    out << system_bundle.rdbuf() << test_ca.rdbuf();
  }
  mock.on("POST", "/g/burst/-/issues", {{.status = 201, .body = R"({"number":"1"})", .delay_ms = 200}});
  auto options = ServerProcess::for_mock(mock);
  options.env["SSL_CERT_FILE"] = bundle;
  McpClient client(options, 60000);
  client.initialize();
  double cpu_before = cpu_ms(client.process().pid());
  auto start = Clock::now();
  std::vector<int> ids;
  for (int i = 0; i < calls; ++i) ids.push_back(client.send_tool_call("qel_create_issue", R"({"repo":"g/burst","title":"t"})"));
  int failed = 0;
  for (int id : ids) failed += McpClient::parse_tool_result(client.wait_response(id)).is_error ? 1 : 0;
  std::printf("cold burst of %d writes, system CA bundle: %.0f ms CPU, %.0f ms wall, peak RSS %.1f MB, %d failed "
              "(goal: <= 500 ms CPU, <= 60 MB)\n",
              calls, cpu_ms(client.process().pid()) - cpu_before, ms_since(start),
              peak_rss_kb(client.process().pid()) / 1024.0, failed);
  std::filesystem::remove(bundle);
}

void report_cpu(MockPlatform& mock) {
  std::string issues = qelbench::issue_list_answer(30);
  mock.on("GET", "/g/r/-/issues", {{.body = issues}});
  mock.on("GET", "/g/small", {{.body = qelbench::small_repository_answer()}});
  std::printf("issue list answer: 30 issues, %zu bytes\n", issues.size());
  // As many bytes of plain text: the same call without an answer to read
  // as JSON, so near the floor under the list's cost (its result, the
  // text escaped, is 59 KB against the list's 37 KB).
  mock.on("GET", "/g/r/-/build/runner/download/log/1-001", {{.body = qelbench::runner_log_answer(issues.size())}});
  report_cpu_per_call(
      mock,
      {
          {"qel_list_issues (30 issues)", tool_call("qel_list_issues", R"({"repo":"g/r"})"), 200, 2000,
           "; goal: ratio to floor <= 1.5", true, "/g/r/-/issues", raw_call("qel_list_issues", R"({"repo":"g/r"})")},
          {"qel_get_repository (small answer)", tool_call("qel_get_repository", R"({"repo":"g/small"})"), 200, 4000,
           "; goal: ratio to floor <= 1.3", true, "/g/small", raw_call("qel_get_repository", R"({"repo":"g/small"})")},
          {"tools/list after the first", tools_list(), 20, 4000, "; the peer lists 2 tools, we list 40"},
          {"qel_build_runner_download_log (58 KB of plain text)",
           tool_call("qel_build_runner_download_log", R"({"repo":"g/r","pipeline_id":"1-001"})"), 200, 2000,
           "; no JSON to read: near the floor under the list", false},
      });
}

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The repository scope's matcher against patterns built to blow up a
// backtracking one (in-process: the cost of one check, as a caller's
// X-QEL-Repos header could ask for it; the header limits refuse these
// patterns before any match, the operator's --repos does not).
void report_scope_glob() {
  const std::string repo = "acme/tools/" + std::string(40, 'a');
  for (int stars : {10, 20}) {
    std::string segment;
    for (int i = 1; i < stars; ++i) segment += "*a";
    segment += "*b";
    std::string pattern = "acme/tools/" + segment + "/*";
    auto scope = qel::rails::RepoScope::parse(pattern);
    if (!scope) return;
    constexpr int kChecks = 10000;
    int allowed = 0;
    double start = cpu_ms();
    for (int i = 0; i < kChecks; ++i) allowed += scope->allows_repo(repo) ? 1 : 0;
    double each = (cpu_ms() - start) / kChecks;
    std::printf("scope check, %s against a %zu-letter repository: %.2f us CPU per check (%d checks, %s)\n",
                pattern.c_str(), repo.size() - std::string("acme/tools/").size(), each * 1000.0, kChecks,
                allowed ? "matched" : "no match");
  }
}

// The answers of the token figures: per family one list and one read, each
// on its realistic fixture.
struct TokenCase {
  const char* family;
  const char* kind;  // "list" or "get"
  const char* tool;
  const char* arguments;
};

const TokenCase kTokenCases[] = {
    {"issues", "list", "qel_list_issues", R"({"repo":"g/r"})"},
    {"issues", "get", "qel_get_issue", R"({"repo":"g/r","number":4199})"},
    {"pulls", "list", "qel_list_pulls", R"({"repo":"g/r"})"},
    {"pulls", "get", "qel_get_pull", R"({"repo":"g/r","number":879})"},
    {"repos", "list", "qel_list_repositories", R"({})"},
    {"repos", "get", "qel_get_repository", R"({"repo":"acme/platform/service-4"})"},
    {"groups", "list", "qel_list_groups", R"({})"},
    {"groups", "get", "qel_get_group", R"({"group":"acme/team-3"})"},
    {"builds", "list", "qel_get_build_logs", R"({"repo":"g/r"})"},
    {"builds", "get", "qel_get_build_status", R"({"repo":"g/r","sn":"cnb-901"})"},
    {"workspaces", "list", "qel_list_workspaces", R"({})"},
};

void serve_token_fixtures(MockPlatform& mock) {
  mock.on("GET", "/g/r/-/issues", {{.body = qelbench::issue_list_answer(30)}});
  mock.on("GET", "/g/r/-/issues/4199", {{.body = qelbench::issue_detail_answer()}});
  mock.on("GET", "/g/r/-/pulls", {{.body = qelbench::pull_list_answer(30)}});
  mock.on("GET", "/g/r/-/pulls/879", {{.body = qelbench::pull_detail_answer()}});
  mock.on("GET", "/user/repos", {{.body = qelbench::repository_list_answer(30)}});
  mock.on("GET", "/acme/platform/service-4", {{.body = qelbench::repository_answer()}});
  mock.on("GET", "/user/groups", {{.body = qelbench::group_list_answer(30)}});
  mock.on("GET", "/acme/team-3", {{.body = qelbench::group_answer()}});
  mock.on("GET", "/g/r/-/build/logs", {{.body = qelbench::build_list_answer(30)}});
  mock.on("GET", "/g/r/-/build/status/cnb-901", {{.body = qelbench::build_status_answer()}});
  mock.on("GET", "/workspace/list", {{.body = qelbench::workspace_list_answer(30)}});
}

// The o200k token counts of `texts` (label, text), through bench/tokens'
// counter; nothing when node or its package is missing.
std::optional<std::map<std::string, long>> count_tokens(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::filesystem::path dir = QEL_BENCH_DIR "/tokens";
  if (!std::filesystem::exists(dir / "node_modules/gpt-tokenizer")) return std::nullopt;
  std::filesystem::path input = std::filesystem::temp_directory_path() / ("qel-bench-tokens-" + std::to_string(getpid()));
  {
    std::ofstream out(input);
    for (const auto& [label, text] : texts) out << nlohmann::json{{"label", label}, {"text", text}}.dump() << '\n';
  }
  std::string command = "node " + (dir / "count.mjs").string() + " < " + input.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::map<std::string, long> counts;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    auto tab = text.rfind('\t');
    if (tab != std::string::npos) counts[text.substr(0, tab)] = std::atol(text.c_str() + tab + 1);
  }
  int status = pclose(pipe);
  std::filesystem::remove(input);
  if (status != 0) return std::nullopt;
  return counts;
}

// The text of the array member `name` of a JSON-RPC line, as sent (a dump
// of the parsed value may escape or space it otherwise).
std::string raw_member(const std::string& line, const std::string& name) {
  std::size_t start = line.find("\"" + name + "\":[");
  if (start == std::string::npos) return {};
  start += name.size() + 3;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return line.substr(start, i + 1 - start);
    }
  }
  return {};
}

const char* kModernMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// Tokens per answer text in the full and the compact view, and of the tool
// listing per era and option: what an assistant pays to read them.
void report_tokens(MockPlatform& mock) {
  serve_token_fixtures(mock);
  std::vector<std::pair<std::string, std::string>> texts;
  for (const char* view : {"full", "compact"}) {
    auto options = ServerProcess::for_mock(mock);
    options.args.insert(options.args.end(), {"--answers", view});
    McpClient client(options);
    client.initialize();
    for (const auto& c : kTokenCases) {
      auto result = client.call_tool(c.tool, c.arguments);
      if (result.error || result.is_error) throw std::runtime_error(std::string(c.tool) + " failed: " + result.text);
      texts.emplace_back(std::string(c.tool) + " " + view, result.text);
    }
  }
  // The listing as a client receives it: the tools array of the result.
  struct Listing {
    const char* name;
    std::vector<std::string> args;
    bool modern;
  } listings[] = {
      {"handshake era, default", {}, false},
      {"handshake era, --tool-annotations --structured-output", {"--tool-annotations", "--structured-output"}, false},
      {"2026-07-28 era", {}, true},
  };
  for (const auto& l : listings) {
    for (const char* view : {"full", "compact"}) {
      auto options = ServerProcess::for_mock(mock);
      options.args.insert(options.args.end(), l.args.begin(), l.args.end());
      options.args.insert(options.args.end(), {"--answers", view});
      McpClient client(options);
      std::string line;
      if (l.modern) {
        client.process().send(R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{)" + std::string(kModernMeta) +
                              "}}");
        line = client.wait_response(5);
      } else {
        client.initialize();
        line = client.request_raw("tools/list", "{}");
      }
      auto parsed = nlohmann::ordered_json::parse(line);
      texts.emplace_back(std::string("tools/list ") + l.name + " " + view, raw_member(line, "tools"));
      if (l.modern) {
        nlohmann::ordered_json schemas = nlohmann::ordered_json::array();
        for (const auto& tool : parsed["result"]["tools"]) {
          if (tool.contains("outputSchema")) schemas.push_back(tool["outputSchema"]);
        }
        texts.emplace_back(std::string("output schemas ") + view, schemas.dump());
      }
    }
  }
  auto counts = count_tokens(texts);
  if (!counts) {
    std::printf("tokens: (no tokenizer: run through bench/run.sh, which installs bench/tokens' packages)\n");
    return;
  }
  auto tokens = [&](const std::string& label) { return (*counts)[label]; };
  for (const auto& c : kTokenCases) {
    long full = tokens(std::string(c.tool) + " full");
    long compact = tokens(std::string(c.tool) + " compact");
    std::printf("tokens, %s %s (%s): full %ld, compact %ld, %.1f %% (goal <= %s)\n", c.family, c.kind, c.tool, full,
                compact, 100.0 * compact / full, std::string(c.kind) == "list" ? "30 %" : "60 %");
  }
  for (const auto& l : listings) {
    std::string base = std::string("tools/list ") + l.name;
    std::printf("tokens, %s: full view %ld, compact view %ld%s\n", base.c_str(), tokens(base + " full"),
                tokens(base + " compact"), l.args.empty() && !l.modern ? " (goal <= 5378)" : "");
  }
  std::printf("tokens, output schemas of the 2026-07-28 listing: full view %ld, compact view %ld\n",
              tokens("output schemas full"), tokens("output schemas compact"));
}

// CPU per call in each view, on the same fixtures: the compact view decodes
// and writes less, and must cost no more.
void report_compact_cpu(MockPlatform& mock) {
  serve_token_fixtures(mock);
  for (const auto& [tool, arguments] :
       {std::pair{"qel_list_issues", R"({"repo":"g/r"})"}, std::pair{"qel_get_issue", R"({"repo":"g/r","number":4199})"},
        std::pair{"qel_list_pulls", R"({"repo":"g/r"})"}, std::pair{"qel_list_repositories", "{}"}}) {
    double cpu[2];
    int i = 0;
    for (const char* view : {"full", "compact"}) {
      auto options = ServerProcess::for_mock(mock);
      options.args.insert(options.args.end(), {"--answers", view});
      McpClient client(options);
      client.initialize();
      cpu[i++] = cpu_ms_per_call(client, tool_call(tool, arguments), 200, 2000);
    }
    std::printf("CPU per call, %s: full %.4f ms, compact %.4f ms, ratio %.3f (goal <= 1; 2000 calls each)\n", tool,
                cpu[0], cpu[1], cpu[1] / cpu[0]);
  }
}

const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"0"}}})";

}  // namespace

int main() {
  MockPlatform mock;
  // QEL_BENCH_ONLY=cold-burst: that line alone, for A/B runs of two binaries
  // (QELKIT_MCP_BINARY names the one to measure).
  if (const char* only = std::getenv("QEL_BENCH_ONLY"); only && std::string(only) == "cold-burst") {
    report_cold_burst(mock, 200);
    return 0;
  }
  // QEL_BENCH_ONLY=scope: the scope matcher's lines alone.
  if (const char* only = std::getenv("QEL_BENCH_ONLY"); only && std::string(only) == "scope") {
    report_scope_glob();
    return 0;
  }
  // QEL_BENCH_ONLY=tokens, =compact-cpu: those lines alone.
  if (const char* only = std::getenv("QEL_BENCH_ONLY"); only && std::string(only) == "tokens") {
    report_tokens(mock);
    return 0;
  }
  if (const char* only = std::getenv("QEL_BENCH_ONLY"); only && std::string(only) == "compact-cpu") {
    report_compact_cpu(mock);
    return 0;
  }
  // QEL_BENCH_ONLY=cpu: the CPU-per-call lines alone (with the floor).
  if (const char* only = std::getenv("QEL_BENCH_ONLY"); only && std::string(only) == "cpu") {
    report_cpu(mock);
    return 0;
  }

  report_scope_glob();

  std::vector<double> startup;
  for (int i = 0; i < 30; ++i) {
    auto start = Clock::now();
    ServerProcess server(ServerProcess::for_mock(mock));
    server.send(kInitialize);
    if (!server.read_line()) return 1;
    startup.push_back(ms_since(start));
  }
  std::printf("spawn -> initialize answer: median %.2f ms over %zu runs\n", median(startup), startup.size());

  McpClient client(ServerProcess::for_mock(mock));
  client.initialize();
  std::vector<double> listing;
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    client.request_raw("tools/list", "{}");
    listing.push_back(ms_since(start));
  }
  std::printf("tools/list: first %.3f ms, median after first %.3f ms\n", listing[0],
              median(std::vector<double>(listing.begin() + 1, listing.end())));
  std::printf("peak RSS after tools/list: %.1f MB\n", peak_rss_kb(client.process().pid()) / 1024.0);

  mock.on("GET", "/g/fast", {{.body = R"({"id":"1","name":"r","path":"g/r"})"}});
  std::vector<double> calls;
  for (int i = 0; i < 200; ++i) {
    auto start = Clock::now();
    client.call_tool("qel_get_repository", R"({"repo":"g/fast"})");
    calls.push_back(ms_since(start));
  }
  std::printf("qel_get_repository round trip through the server: median %.3f ms over %zu calls\n", median(calls),
              calls.size());

  mock.on("GET", "/g/slow", {{.body = R"({"id":"1"})", .delay_ms = 300}});
  auto start = Clock::now();
  std::vector<int> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(client.send_tool_call("qel_get_repository", R"({"repo":"g/slow"})"));
  for (int id : ids) client.wait_response(id);
  std::printf("50 overlapping calls answered after 300 ms each: all done in %.1f ms\n", ms_since(start));
  std::printf("peak RSS after the overlapping calls: %.1f MB\n", peak_rss_kb(client.process().pid()) / 1024.0);

  report_cpu(mock);

  report_cold_burst(mock, 200);

  report_structured_cost(mock, tool_call("qel_list_issues", R"({"repo":"g/r"})"), "qel_list_issues (30 issues)");

  report_tokens(mock);
  report_compact_cpu(mock);

  std::string big = qelbench::issue_list_answer(2700);
  mock.on("GET", "/g/big/-/issues", {{.body = big}});
  report_call_peak_memory(mock, big.size(), tool_call("qel_list_issues", R"({"repo":"g/big"})"),
                          tool_call("qel_list_issues", R"({"repo":"g/r"})"));
  return 0;
}
