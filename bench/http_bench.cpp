// The HTTP mode under load, measured against a local nginx that plays the
// platform over TLS (a fixed answer, optionally after a delay):
//   1. a burst of 2,000 tool calls in flight at once, each answered by the
//      platform after 1 s: correct answers, wall time, server CPU, new
//      platform connections (a warm round opens only those the cold round
//      did not leave behind), peak and idle RSS;
//   2. throughput of qel_get_repository with an immediate answer, 64
//      concurrent clients (wrk) for 10 s: calls per second and server CPU
//      per call, beside a Node MCP server built on the official SDK
//      (bench/http-peer/) serving the same call the same way;
//   3. /healthz latency while 8 clients send 4 MiB bodies of [[],[],...]
//      arguments back to back (costly to parse: the server must not parse
//      them where it answers probes);
//   4. peak RSS while 64 such bodies arrive at once (each would parse into
//      some 150 MiB of tree), and whether the server is still up after;
//   5. legitimate calls served while 64 connections hold a POST head that
//      announces a 4 MiB body and send nothing more;
//   6. probes answered while the connections past --max-connections are
//      taken by clients that send one byte each.
// Needs nginx (with the echo module) and wrk; prints one line per figure.
// `qelkit_http_bench --health-only`, `--burst-only [calls]`,
// `--hostile-only [bodies]`, `--lockout-only` and `--reserve-only` measure
// one figure each, against $QELKIT_MCP_BINARY when set (to compare two
// builds).
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "http_server.hpp"
#include "server_process.hpp"
#include "temp_dir.hpp"
#include "test_certificates.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qeltest::ServerProcess;
using qeltest::TempDir;

constexpr const char* kRepository = R"({"id":"1","name":"r","path":"g/r"})";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

long status_kb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  long value = -1;
  while (status >> word) {
    if (word == key) {
      status >> value;
      break;
    }
  }
  return value;
}

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3..13
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// nginx serving the repository answer over TLS for api.localhost, after
// `delay_ms` when it is not 0.
class NginxPlatform {
 public:
  explicit NginxPlatform(int delay_ms) : port_(free_port()) {
    const auto& certs = qeltest::test_certificates();
    dir_.make_dir("logs");
    dir_.make_dir("tmp");
    char delay[32];
    std::snprintf(delay, sizeof delay, "%g", delay_ms / 1000.0);  // the echo module takes "1" or "0.5", not "1.000000"
    std::string reply = delay_ms > 0 ? std::string("echo_sleep ") + delay + "; echo -n '" + kRepository + "';"
                                     : std::string("return 200 '") + kRepository + "';";
    std::string conf = "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
                       "worker_processes 1;\nworker_rlimit_nofile 65536;\npid " + dir_.path() + "/nginx.pid;\n"
                       "error_log " + dir_.path() + "/logs/error.log warn;\n"
                       "events { worker_connections 16384; }\n"
                       "http {\n  access_log off;\n"
                       "  client_body_temp_path " + dir_.path() + "/tmp; proxy_temp_path " + dir_.path() + "/tmp;\n"
                       "  fastcgi_temp_path " + dir_.path() + "/tmp; uwsgi_temp_path " + dir_.path() + "/tmp;\n"
                       "  scgi_temp_path " + dir_.path() + "/tmp;\n"
                       "  keepalive_requests 1000000; keepalive_timeout 60s;\n"
                       "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl backlog=4096;\n"
                       "    ssl_certificate " + certs.cert_file + ";\n    ssl_certificate_key " + certs.key_file + ";\n"
                       "    ssl_session_cache shared:tls:10m;\n"
                       "    location / { default_type application/json; " + reply + " }\n"
                       "    location = /nginx_status { stub_status; }\n  }\n}\n";
    std::string conf_file = dir_.write_file("nginx.conf", conf);
    ServerProcess::Options options;
    options.binary = "/usr/sbin/nginx";
    options.args = {"-p", dir_.path(), "-c", conf_file, "-g", "daemon off;"};
    process_ = std::make_unique<ServerProcess>(options);
    for (int i = 0; i < 200 && !reachable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~NginxPlatform() {
    process_->kill(SIGTERM);
    process_->wait_exit(5000);
  }
  std::string domain() const { return "localhost:" + std::to_string(port_); }
  // Connections nginx accepted so far, each a TLS handshake the server
  // paid for; -1 when its status page could not be read. Asking opens one.
  long accepted() const {
    CURL* h = curl_easy_init();
    std::string page;
    std::string url = "https://api.localhost:" + std::to_string(port_) + "/nginx_status";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, qeltest::test_certificates().ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &page);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    CURLcode code = curl_easy_perform(h);
    curl_easy_cleanup(h);
    long accepts = -1;
    std::smatch m;
    if (code == CURLE_OK && std::regex_search(page, m, std::regex(R"(requests\s+(\d+))"))) accepts = std::stol(m[1]);
    return accepts;
  }

 private:
  bool reachable() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  TempDir dir_{"qelkit-nginx"};
  int port_;
  std::unique_ptr<ServerProcess> process_;
};

ServerProcess::Options server_options(const NginxPlatform& platform, std::vector<std::string> extra = {}) {
  ServerProcess::Options options;
  options.args = {"--domain", platform.domain()};
  for (auto& e : extra) options.args.push_back(std::move(e));
  // More server options for every run, to compare settings:
  // QELKIT_BENCH_ARGS="--idle-connection-timeout 5".
  if (const char* more = std::getenv("QELKIT_BENCH_ARGS")) {
    std::istringstream words(more);
    for (std::string word; words >> word;) options.args.push_back(word);
  }
  options.env["SSL_CERT_FILE"] = qeltest::test_certificates().ca_file;
  options.env["HOME"] = "/nonexistent";
  if (const char* arenas = std::getenv("MALLOC_ARENA_MAX")) options.env["MALLOC_ARENA_MAX"] = arenas;
  return options;
}

struct BurstResult {
  int correct = 0;
  double wall = 0;
};

struct Answer {
  long status = 0;  // 0: none came
  std::string body;
};

// `count` POSTs of `body` to the endpoint at once, on as many connections,
// awaited together; their answers in order.
std::vector<Answer> post_many(int port, const std::string& body, const std::vector<const char*>& fields, int count,
                              long timeout_seconds) {
  curl_slist* headers = nullptr;
  for (const char* h : fields) headers = curl_slist_append(headers, h);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> handles(static_cast<std::size_t>(count));
  std::vector<Answer> answers(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    CURL* h = handles[i] = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answers[i].body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_seconds);
    curl_multi_add_handle(multi, h);
  }
  int running = 1;
  while (running) {
    curl_multi_perform(multi, &running);
    if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  for (std::size_t i = 0; i < handles.size(); ++i) {
    curl_easy_getinfo(handles[i], CURLINFO_RESPONSE_CODE, &answers[i].status);
    curl_multi_remove_handle(multi, handles[i]);
    curl_easy_cleanup(handles[i]);
  }
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return answers;
}

// `calls` tool calls posted at once on as many connections, awaited together.
BurstResult post_at_once(int port, int calls) {
  std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qel_get_repository","arguments":{"repo":"g/r"},)"
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
  BurstResult result;
  auto start = Clock::now();
  auto answers = post_many(port, body,
                           {"Content-Type: application/json", "Authorization: Bearer bench",
                            "MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/call",
                            "Mcp-Name: qel_get_repository", "Expect:"},
                           calls, 30);
  result.wall = seconds_since(start);
  // Only the text content: the 2026-07-28 answers carry structuredContent
  // between it and isError.
  const std::string expected = R"("text":"{\"id\":\"1\",\"name\":\"r\",\"path\":\"g/r\"}"}])";
  for (const auto& answer : answers) {
    if (answer.status == 200 && answer.body.find(expected) != std::string::npos) {
      ++result.correct;
    } else if (result.correct == 0 && &answer == &answers.front()) {
      std::printf("  (an answer that is not right: %ld %s)\n", answer.status, answer.body.substr(0, 300).c_str());
    }
  }
  return result;
}

// The server options, with the binary of $QELKIT_MCP_BINARY when set.
ServerProcess::Options chosen_binary(ServerProcess::Options options) {
  if (const char* binary = std::getenv("QELKIT_MCP_BINARY")) options.binary = binary;
  return options;
}

void burst(int calls) {
  NginxPlatform platform(1000);
  qeltest::HttpServer server(chosen_binary(server_options(platform)));
  pid_t pid = server.process().pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long idle_before = status_kb(pid, "VmRSS:");
  // The first call loads libcurl and its TLS libraries and reads the trust
  // store: what any replica that has served holds.
  post_at_once(server.port(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long idle_served = status_kb(pid, "VmRSS:");
  for (const char* round : {"cold (new platform connections)", "warm (pooled platform connections)"}) {
    long accepted_before = platform.accepted();
    double cpu_before = cpu_seconds(pid);
    BurstResult r = post_at_once(server.port(), calls);
    double cpu = cpu_seconds(pid) - cpu_before;
    // Less the connection of the second status request.
    long opened = platform.accepted() - accepted_before - 1;
    std::printf("HTTP burst, %s: %d calls in flight, each answered by the platform after 1 s: %d correct, "
                "all done in %.2f s, server CPU %.2f s, %ld new platform connections\n",
                round, calls, r.correct, r.wall, cpu, opened);
  }
  long peak = status_kb(pid, "VmHWM:");
  std::this_thread::sleep_for(std::chrono::seconds(15));
  long idle_after = status_kb(pid, "VmRSS:");
  // The aim: back within twice the idle size plus 20 MiB.
  double goal = 2 * idle_before / 1024.0 + 20;
  std::printf("HTTP burst: RSS idle before %.1f MiB (%.1f MiB after one call), peak %.1f MiB, idle 15 s after %.1f MiB "
              "(goal: at most %.1f)\n",
              idle_before / 1024.0, idle_served / 1024.0, peak / 1024.0, idle_after / 1024.0, goal);
}

struct Throughput {
  double calls_per_second = 0;
  double cpu_ms_per_call = 0;
  long calls = 0;
};

// 64 connections of wrk posting the same tools/call for `seconds`.
Throughput drive(pid_t server_pid, int port, int seconds, const std::string& script) {
  double cpu_before = cpu_seconds(server_pid);
  std::string command = "wrk -t2 -c64 -d" + std::to_string(seconds) + "s -s " + script + " http://127.0.0.1:" +
                        std::to_string(port) + "/mcp 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  double cpu = cpu_seconds(server_pid) - cpu_before;
  Throughput t;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"((\d+) requests in ([\d.]+)s)"))) {
    t.calls = std::stol(m[1]);
    t.calls_per_second = static_cast<double>(t.calls) / std::stod(m[2]);
  }
  if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) {
    std::printf("  (wrk saw %s non-2xx answers)\n", m[1].str().c_str());
  }
  if (t.calls > 0) t.cpu_ms_per_call = cpu * 1000.0 / static_cast<double>(t.calls);
  return t;
}

std::string wrk_script(const TempDir& dir) {
  return dir.write_file("call.lua", R"(wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qel_get_repository","arguments":{"repo":"g/r"}}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["Authorization"] = "Bearer bench"
wrk.headers["MCP-Protocol-Version"] = "2025-11-25"
)");
}

void throughput(const std::string& peer_script) {
  NginxPlatform platform(0);
  TempDir dir("qelkit-wrk");
  std::string script = wrk_script(dir);

  Throughput ours;
  {
    qeltest::HttpServer server(server_options(platform));
    drive(server.process().pid(), server.port(), 2, script);  // warm-up
    ours = drive(server.process().pid(), server.port(), 10, script);
  }
  std::printf("HTTP throughput, qel_get_repository, 64 clients, 10 s: qelkit-mcp %.0f calls/s, %.3f ms CPU per call\n",
              ours.calls_per_second, ours.cpu_ms_per_call);

  if (peer_script.empty()) return;
  int peer_port = free_port();
  ServerProcess::Options options;
  options.binary = "node";
  options.args = {peer_script};
  options.env = {{"PEER_PORT", std::to_string(peer_port)}, {"PLATFORM", "https://api." + platform.domain()},
                 {"NODE_EXTRA_CA_CERTS", qeltest::test_certificates().ca_file}};
  ServerProcess peer(options);
  for (int i = 0; i < 300 && peer.stderr_text().find("listening") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  drive(peer.pid(), peer_port, 2, script);
  Throughput node = drive(peer.pid(), peer_port, 10, script);
  std::printf("HTTP throughput, same load: Node peer (official SDK, stateless) %.0f calls/s, %.3f ms CPU per call\n",
              node.calls_per_second, node.cpu_ms_per_call);
  if (ours.cpu_ms_per_call > 0) {
    std::printf("HTTP throughput: qelkit-mcp serves %.1fx the Node peer's calls per CPU second\n",
                node.cpu_ms_per_call / ours.cpu_ms_per_call);
  }
}

// One request on a fresh connection; the seconds until the whole answer
// arrived, or a negative number when it failed.
double timed_get(const std::string& url) {
  CURL* h = curl_easy_init();
  std::string answer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  auto start = Clock::now();
  CURLcode code = curl_easy_perform(h);
  double took = seconds_since(start);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  return code == CURLE_OK && status == 200 ? took : -1;
}

void health_under_hostile_bodies() {
  constexpr int kClients = 8;
  constexpr int kSeconds = 15;
  NginxPlatform platform(0);
  auto options = server_options(platform);
  if (const char* binary = std::getenv("QELKIT_MCP_BINARY")) options.binary = binary;
  qeltest::HttpServer server(options);
  std::string arguments = "[";
  while (arguments.size() < (std::size_t{4} << 20) - 4096) arguments += "[],";
  arguments += "[]]";
  std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qel_get_repository","arguments":{"repo":"g/r","x":)" +
      arguments + "}}}";
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  std::atomic<bool> stop{false};
  std::atomic<long> bodies{0};
  std::vector<std::thread> hostile;
  for (int i = 0; i < kClients; ++i) {
    hostile.emplace_back([&] {
      curl_slist* headers = nullptr;
      for (const char* h : {"Content-Type: application/json", "Authorization: Bearer x", "Expect:"}) {
        headers = curl_slist_append(headers, h);
      }
      CURL* h = curl_easy_init();
      std::string sink;
      std::string url = base + "/mcp";
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
      curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
      while (!stop) {
        sink.clear();
        if (curl_easy_perform(h) == CURLE_OK) ++bodies;
      }
      curl_easy_cleanup(h);
      curl_slist_free_all(headers);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> latencies;
  int failed = 0;
  auto end = Clock::now() + std::chrono::seconds(kSeconds);
  while (Clock::now() < end) {
    double took = timed_get(base + "/healthz");
    if (took < 0) {
      ++failed;
    } else {
      latencies.push_back(took);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (auto& t : hostile) t.join();
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
  };
  std::printf("HTTP /healthz under %d clients sending 4 MiB [[],...] bodies back to back (%ld bodies in %d s): "
              "p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu probes, %d failed\n",
              kClients, bodies.load(), kSeconds, at(0.5) * 1000, at(0.99) * 1000,
              latencies.empty() ? 0.0 : latencies.back() * 1000, latencies.size(), failed);
}

// A request body of 4 MiB whose arguments are empty arrays: a few bytes of
// text for each parsed value.
std::string hostile_body() {
  std::string arguments = "[";
  while (arguments.size() < (std::size_t{4} << 20) - 4096) arguments += "[],";
  arguments += "[]]";
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qel_get_repository","arguments":{"repo":"g/r","x":)" +
         arguments + "}}}";
}

void hostile_bodies_at_once(int bodies) {
  NginxPlatform platform(0);
  qeltest::HttpServer server(chosen_binary(server_options(platform)));
  pid_t pid = server.process().pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long idle = status_kb(pid, "VmRSS:");
  std::map<long, int> by_status;
  for (const auto& answer : post_many(server.port(), hostile_body(),
                                      {"Content-Type: application/json", "Authorization: Bearer x", "Expect:"}, bodies, 120)) {
    ++by_status[answer.status];
  }
  long peak = status_kb(pid, "VmHWM:");
  bool alive = ::kill(pid, 0) == 0 && timed_get("http://127.0.0.1:" + std::to_string(server.port()) + "/healthz") >= 0;
  std::string answers;
  for (auto [status, n] : by_status) answers += (answers.empty() ? "" : ", ") + std::to_string(n) + "x " + std::to_string(status);
  std::printf("HTTP %d hostile 4 MiB [[],...] bodies at once: RSS idle %.1f MiB, peak %.1f MiB; answers %s "
              "(0: none); server alive after: %s\n",
              bodies, idle / 1024.0, peak / 1024.0, answers.c_str(), alive ? "yes" : "no");
}

// A connection to the server that sends `bytes` and then waits.
int open_and_send(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

// One tools/list on a fresh connection: its status (0 when none came).
long post_list(int port) {
  CURL* h = curl_easy_init();
  std::string answer;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  curl_slist* headers = nullptr;
  for (const char* f : {"Content-Type: application/json", "Authorization: Bearer bench", "MCP-Protocol-Version: 2025-11-25"}) {
    headers = curl_slist_append(headers, f);
  }
  const char* body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  long status = 0;
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return status;
}

void lockout() {
  constexpr int kHeads = 64, kCalls = 20;
  NginxPlatform platform(0);
  qeltest::HttpServer server(chosen_binary(server_options(platform)));
  std::vector<int> heads;
  for (int i = 0; i < kHeads; ++i) {
    heads.push_back(open_and_send(server.port(),
                                  "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Authorization: Bearer x\r\nContent-Length: 4194304\r\n\r\n"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pid_t pid = server.process().pid();
  int served = 0;
  for (int i = 0; i < kCalls; ++i) served += post_list(server.port()) == 200;
  std::printf("HTTP lock-out: %d connections each holding a POST head that announces 4 MiB: %d of %d legitimate "
              "calls served (RSS %.1f MiB)\n",
              kHeads, served, kCalls, status_kb(pid, "VmRSS:") / 1024.0);
  for (int fd : heads) ::close(fd);
}

void reserve_under_one_byte_connections() {
  constexpr int kMax = 8, kSquatters = 16, kProbes = 20;
  NginxPlatform platform(0);
  qeltest::HttpServer server(chosen_binary(server_options(platform, {"--max-connections", std::to_string(kMax)})));
  std::vector<int> held;
  for (int i = 0; i < kMax; ++i) held.push_back(open_and_send(server.port(), "POST /mcp HTTP/1.1\r\n"));
  for (int i = 0; i < kSquatters; ++i) held.push_back(open_and_send(server.port(), "G"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int answered = 0;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  for (int i = 0; i < kProbes; ++i) answered += timed_get(base + (i % 2 ? "/readyz" : "/healthz")) >= 0;
  std::printf("HTTP health reserve: %d connections at the limit, %d more sending one byte each: %d of %d probes "
              "answered 200\n",
              kMax, kSquatters, answered, kProbes);
  for (int fd : held) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string peer = argc > 1 ? argv[1] : "";
  if (peer == "--health-only") {
    health_under_hostile_bodies();
    return 0;
  }
  // Our throughput line alone, for A/B runs of two binaries
  // (QELKIT_MCP_BINARY names the one to measure).
  if (peer == "--throughput-only") {
    throughput("");
    return 0;
  }
  if (peer == "--burst-only") {
    burst(argc > 2 ? std::stoi(argv[2]) : 2000);
    return 0;
  }
  if (peer == "--hostile-only") {
    hostile_bodies_at_once(argc > 2 ? std::stoi(argv[2]) : 64);
    return 0;
  }
  if (peer == "--lockout-only") {
    lockout();
    return 0;
  }
  if (peer == "--reserve-only") {
    reserve_under_one_byte_connections();
    return 0;
  }
  burst(argc > 2 ? std::stoi(argv[2]) : 2000);
  throughput(peer);
  health_under_hostile_bodies();
  hostile_bodies_at_once(64);
  lockout();
  reserve_under_one_byte_connections();
  return 0;
}
