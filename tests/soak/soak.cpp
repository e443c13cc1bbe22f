// A long run of one server process over stdio: many mixed tool calls, at
// most 64 in flight, against a platform that injects every fault it can
// (dropped connections, 5xx and 4xx answers, bodies that break off or are
// malformed, slow answers, 5 MB answers). It checks that every request is
// answered exactly once with its own answer, that standard output carries
// nothing but JSON-RPC responses, that the token never shows, and prints
// memory, descriptors and threads before, at the peak and after.
//
//   qelkit_soak [CALLS] [IN_FLIGHT] [SERVER_BINARY]   (defaults 20000, 64, the one built here)
// After the mixed calls comes a burst of IN_FLIGHT calls with 5 MB answers at
// once; memory is measured 10 s after it. Exits 0 when every check held.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "mock_platform.hpp"
#include "server_process.hpp"

namespace {

using qeltest::MockPlatform;
using qeltest::ServerProcess;
using Reply = MockPlatform::Reply;
using Json = nlohmann::json;

constexpr const char* kToken = "soak-token-5e1f0c";

enum class Fault { None, Big, Drop, ServerError, NotFound, Forbidden, Truncated, Malformed, Slow };
constexpr Fault kFaults[] = {Fault::None,      Fault::None,     Fault::None,      Fault::None,
                             Fault::None,      Fault::Big,      Fault::Drop,      Fault::ServerError,
                             Fault::NotFound,  Fault::Forbidden, Fault::Truncated, Fault::Malformed,
                             Fault::Slow};

// The platform's answer to /s/<id>/<fault>[/...]: it names the id, so every
// result can be traced back to its own request.
Reply reply_for(const MockPlatform::RecordedRequest& request) {
  std::string path = request.path();
  auto id_start = path.find('/', 1) + 1;
  auto id_end = path.find('/', id_start);
  std::string id = path.substr(id_start, id_end - id_start);
  int fault = std::stoi(path.substr(id_end + 1, path.find('/', id_end + 1) - id_end - 1));
  std::string name = R"({"name":")" + id + R"("})";
  switch (static_cast<Fault>(fault)) {
    case Fault::None: return {.body = name};
    case Fault::Big: return {.body = R"({"name":")" + id + R"(","description":")" + std::string(5 << 20, 'x') + "\"}"};
    case Fault::Drop: return {.drop = true};
    case Fault::ServerError: return {.status = 500, .body = "down " + id};
    case Fault::NotFound: return {.status = 404, .body = "no " + id};
    case Fault::Forbidden: return {.status = 403, .body = "denied " + id};
    case Fault::Truncated: return {.body = name, .truncate = true};
    case Fault::Malformed: return {.body = "{\"name\":\"" + id + "\",,}"};
    case Fault::Slow: return {.body = name, .delay_ms = 300};
  }
  return {};
}

// What the result of call `id` with `fault` must look like. A comment record
// has no "name": a write's result shows only that it succeeded.
bool expected(const std::string& id, Fault fault, bool write, bool is_error, const std::string& text) {
  switch (fault) {
    case Fault::None:
    case Fault::Slow: return !is_error && (write || text.find("\"name\":\"" + id + "\"") != std::string::npos);
    case Fault::Big: return !is_error && (write || (text.size() > (5u << 20) && text.find(id) != std::string::npos));
    case Fault::Drop:
    case Fault::Truncated: return is_error && text.starts_with("网络错误：");
    // A GET keeps failing over four attempts; when the last one lost its
    // connection instead of getting the 500, that failure is what it reports.
    case Fault::ServerError:
      return is_error && (text == "API 请求失败 (HTTP 500): down " + id || (!write && text.starts_with("网络错误：")));
    case Fault::NotFound: return is_error && text == "no " + id;
    case Fault::Forbidden: return is_error && text == "API 请求失败 (HTTP 403): denied " + id;
    case Fault::Malformed: return is_error && text.starts_with("JSON 解析错误：");
  }
  return false;
}

long status_kb(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long value = 0;
      status >> value;
      return value;
    }
  }
  return -1;
}

int open_descriptors(pid_t pid) {
  int n = 0;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

struct Pending {
  Fault fault;
  bool write;
};

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::stoi(argv[1]) : 20000;
  int in_flight = argc > 2 ? std::stoi(argv[2]) : 64;
  MockPlatform mock;
  mock.on_any(reply_for);
  auto options = ServerProcess::for_mock(mock, kToken);
  options.args.insert(options.args.end(), {"--idle-connection-timeout", "5"});
  if (argc > 3) options.binary = argv[3];
  // Allocator settings pass through, for comparing them.
  for (const char* name : {"MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_"}) {
    if (const char* value = std::getenv(name)) options.env[name] = value;
  }
  ServerProcess server(options);
  pid_t pid = server.pid();
  server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"soak","version":"0"}}})");
  if (!server.read_line()) {
    std::fprintf(stderr, "soak: no answer to initialize\n%s", server.stderr_text().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long rss_start = status_kb(pid, "VmRSS:");
  int fds_start = open_descriptors(pid);
  long threads_start = status_kb(pid, "Threads:");

  std::mt19937 random(20261212);
  std::map<int, Pending> pending;
  std::set<int> answered;
  std::map<Fault, int> faults_sent;
  int sent = 0, wrong = 0, duplicate = 0, foreign = 0, stray = 0;
  bool token_seen = false;
  auto start = std::chrono::steady_clock::now();
  while (static_cast<int>(answered.size()) + duplicate < calls) {
    while (sent < calls && static_cast<int>(pending.size()) < in_flight) {
      int id = ++sent;
      Fault fault = kFaults[random() % std::size(kFaults)];
      bool write = random() % 4 == 0;
      std::string repo = "s/" + std::to_string(id) + "/" + std::to_string(static_cast<int>(fault));
      std::string params =
          write ? R"({"name":"qel_create_issue_comment","arguments":{"repo":")" + repo + R"(","number":1,"body":"b"}})"
                : R"({"name":"qel_get_repository","arguments":{"repo":")" + repo + R"("}})";
      server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" + params + "}");
      pending[id] = {fault, write};
      ++faults_sent[fault];
    }
    auto line = server.read_line(60000);
    if (!line) {
      std::fprintf(stderr, "soak: no answer within 60 s with %zu calls pending\n", pending.size());
      return 1;
    }
    if (line->find(kToken) != std::string::npos) token_seen = true;
    Json message = Json::parse(*line, nullptr, false);
    if (!message.is_object() || message.value("jsonrpc", "") != "2.0" || !message.contains("id") ||
        !message["id"].is_number_integer()) {
      ++stray;
      continue;
    }
    int id = message["id"].get<int>();
    auto it = pending.find(id);
    if (it == pending.end()) {
      answered.count(id) ? ++duplicate : ++foreign;
      continue;
    }
    const Json& result = message["result"];
    bool ok = result.is_object() &&
              expected(std::to_string(id), it->second.fault, it->second.write, result.value("isError", false),
                       result["content"][0].value("text", ""));
    if (!ok && wrong < 5) {
      std::fprintf(stderr, "soak: unexpected answer to %d (%s, fault %d): %.300s\n", id, it->second.write ? "write" : "read",
                   static_cast<int>(it->second.fault), line->c_str());
    }
    wrong += ok ? 0 : 1;
    answered.insert(id);
    pending.erase(it);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The burst: every call at once with a 5 MB answer.
  long rss_before_burst = status_kb(pid, "VmRSS:");
  int burst_wrong = 0;
  for (int i = 0; i < in_flight; ++i) {
    int id = ++sent;
    server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                R"(,"method":"tools/call","params":{"name":"qel_get_repository","arguments":{"repo":"s/)" +
                std::to_string(id) + "/" + std::to_string(static_cast<int>(Fault::Big)) + R"("}}})");
  }
  for (int i = 0; i < in_flight; ++i) {
    auto line = server.read_line(60000);
    if (!line || line->size() < (5u << 20)) ++burst_wrong;
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  long rss_after_burst = status_kb(pid, "VmRSS:");
  long rss_peak = status_kb(pid, "VmHWM:");
  // Idle threads end after 10 s, and idle platform connections after the
  // idle lifetime this run gives them (5 s, so that the check below sees
  // every connection of the run closed, not just kept).
  std::this_thread::sleep_for(std::chrono::seconds(15));
  long rss_idle = status_kb(pid, "VmRSS:");
  int fds_idle = open_descriptors(pid);
  long threads_idle = status_kb(pid, "Threads:");
  server.close_stdin();
  auto status = server.wait_exit(30000);
  std::string log = server.stderr_text();
  if (log.find(kToken) != std::string::npos) token_seen = true;

  std::printf("soak: %d calls (%d in flight at most) in %.1f s; faults injected:", calls, in_flight, seconds);
  const char* names[] = {"none", "5MB", "drop", "500", "404", "403", "truncated", "malformed", "slow"};
  for (auto [fault, n] : faults_sent) std::printf(" %s %d", names[static_cast<int>(fault)], n);
  std::printf("\nsoak: %zu answered once, %d wrong, %d twice, %d for unknown ids, %d lines that were not responses\n",
              answered.size(), wrong, duplicate, foreign, stray);
  std::printf("soak: burst of %d calls with 5 MB answers at once: %d wrong; RSS before %.1f MiB, 10 s after %.1f MiB\n",
              in_flight, burst_wrong, rss_before_burst / 1024.0, rss_after_burst / 1024.0);
  std::printf("soak: RSS start %.1f MiB, peak %.1f MiB, idle 15 s after the end %.1f MiB\n", rss_start / 1024.0,
              rss_peak / 1024.0, rss_idle / 1024.0);
  std::printf("soak: descriptors %d -> %d, threads %ld -> %ld; exit status %d; token in output: %s\n", fds_start,
              fds_idle, threads_start, threads_idle, status.value_or(-1), token_seen ? "YES" : "no");
  // Memory after the burst must come back near the start: at most twice
  // the start plus 20 MB.
  bool memory_back = rss_after_burst <= 2 * rss_start + 20 * 1024;
  bool passed = static_cast<int>(answered.size()) == calls && wrong == 0 && duplicate == 0 && foreign == 0 &&
                burst_wrong == 0 && memory_back &&
                stray == 0 && !token_seen && status == 0 && fds_idle <= fds_start + 2 && threads_idle <= threads_start + 2;
  std::printf("soak: %s\n", passed ? "passed" : "FAILED");
  return passed ? 0 : 1;
}
