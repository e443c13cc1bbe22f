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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "answers.hpp"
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
};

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
    if (!peer || !w.peer_has_it) {
      std::printf("CPU per call, %s: %.4f ms over %d calls%s\n", w.name, mine, w.calls, w.note);
      continue;
    }
    double theirs = cpu_ms_per_call(*peer, w.call, w.warmup, w.calls);
    std::printf("CPU per call, %s: %.4f ms, node peer %.4f ms, ratio %.3f (%d calls each)%s\n", w.name, mine, theirs,
                mine / theirs, w.calls, w.note);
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

const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"0"}}})";

}  // namespace

int main() {
  MockPlatform mock;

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
          {"qel_list_issues (30 issues)", tool_call("qel_list_issues", R"({"repo":"g/r"})"), 200, 2000},
          {"qel_get_repository (small answer)", tool_call("qel_get_repository", R"({"repo":"g/small"})"), 200, 4000},
          {"tools/list after the first", tools_list(), 20, 4000, "; the peer lists 2 tools, we list 40"},
          {"qel_build_runner_download_log (58 KB of plain text)",
           tool_call("qel_build_runner_download_log", R"({"repo":"g/r","pipeline_id":"1-001"})"), 200, 2000,
           "; no JSON to read: near the floor under the list", false},
      });

  report_structured_cost(mock, tool_call("qel_list_issues", R"({"repo":"g/r"})"), "qel_list_issues (30 issues)");

  std::string big = qelbench::issue_list_answer(2700);
  mock.on("GET", "/g/big/-/issues", {{.body = big}});
  report_call_peak_memory(mock, big.size(), tool_call("qel_list_issues", R"({"repo":"g/big"})"),
                          tool_call("qel_list_issues", R"({"repo":"g/r"})"));
  return 0;
}
