/*
 * Starts the server binary in HTTP mode as a child process and learns its port by scanning the
 * child's stderr for the listening line. It then sends each request through a new cpp-httplib
 * client. The constructor must return before any request is made, because it is what sets the
 * port. Free helpers build message bodies and headers for the stateless revision. RawConnection is
 * a bare loopback TCP socket for writing arbitrary bytes and reading whatever comes back, with
 * time limits.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "ignore_sigpipe.hpp"
#include "mock_platform.hpp"

namespace qeltest {
namespace {

// Each char goes through unsigned char before tolower, because passing a negative char value to
// tolower is undefined.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

ServerProcess::Options with_http(ServerProcess::Options options) {
  bool has_http = std::find(options.args.begin(), options.args.end(), "--http") != options.args.end();
  if (!has_http) {
    options.args.push_back("--http");
    options.args.push_back("127.0.0.1:0");
  }
  return options;
}

}  // namespace

// Delegates through an immediately invoked lambda. The token is moved into for_mock, and the
// caller's args go after the mock's "--domain host:port" pair, so they can add flags but not
// replace those two.
HttpServer::HttpServer(const MockPlatform& mock, std::vector<std::string> args, std::string token)
    : HttpServer([&] {
        ServerProcess::Options options = ServerProcess::for_mock(mock, std::move(token));
        for (auto& a : args) options.args.push_back(std::move(a));
        return options;
      }()) {}

// The child is started before the port is known. The loop below waits until the child logs where
// it listens, exits, or 10 s pass, and throws otherwise.
HttpServer::HttpServer(ServerProcess::Options options) {
  ignore_sigpipe();
  process_ = std::make_unique<ServerProcess>(with_http(std::move(options)));
  static const std::regex listening(R"(listening on http://[^ ]*:(\d+)/mcp)");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    // The whole stderr text so far is searched again every 10 ms, so a line that arrives split
    // across reads is still found once it is complete.
    std::string text = process_->stderr_text();
    if (std::regex_search(text, m, listening)) {
      port_ = std::stoi(m[1]);
      return;
    }
    // wait_exit(0) has a value only when the child has already ended. Then no listening line can
    // come, so the loop stops early and the throw below reports the child's stderr.
    if (process_->wait_exit(0)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("HTTP server did not start: " + process_->stderr_text());
}

// Returns an empty string when the name is absent, so callers cannot tell "missing" from "empty"
// without has_header.
std::string HttpServer::Reply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpServer::Reply HttpServer::post(const std::string& body, const Headers& headers, const std::string& content_type,
                                   const std::string& path) {
  return request("POST", path, headers, body, content_type);
}

HttpServer::Reply HttpServer::request(const std::string& method, const std::string& path, const Headers& headers,
                                      const std::string& body, const std::string& content_type) {
  // A new client per call means no connection is reused between requests. The connect limit is 5 s
  // and the read limit is 30 s.
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  httplib::Headers h;
  for (const auto& [name, value] : headers) h.emplace(name, value);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = h;
  req.body = body;
  // Content-Type is set only when non-empty, so passing "" sends the request without the one this
  // helper would add.
  if (!content_type.empty()) req.set_header("Content-Type", content_type);
  auto result = client.send(req);
  Reply reply;
  // On a transport failure the Reply keeps status 0 and no headers, which the header file
  // documents as "no answer".
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  // Names are lower-cased so that lookups through header() and has_header() ignore the case the
  // server used.
  for (const auto& [name, value] : result->headers) reply.headers.emplace(lower(name), value);
  return reply;
}

// Builds the body by string concatenation. For example, modern_body(3, "tools/list") gives
// {"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{...}}}. Non-empty
// params_members must be raw JSON members; they are placed before "_meta" with a comma between.
std::string modern_body(int id, const std::string& method, const std::string& params_members) {
  std::string meta =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":{)" +
         (params_members.empty() ? meta : params_members + "," + meta) + "}}";
}

// An empty name leaves out Mcp-Name, and an empty token leaves out Authorization. The
// declaration's default token is "t", so the default call is authorized.
HttpServer::Headers modern_headers(const std::string& method, const std::string& name, const std::string& token) {
  HttpServer::Headers h = {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", method}};
  if (!name.empty()) h.emplace_back("Mcp-Name", name);
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  h.emplace_back("Accept", "application/json, text/event-stream");
  return h;
}

RawConnection::RawConnection(int port) {
  ignore_sigpipe();
  // SOCK_CLOEXEC keeps this socket from being inherited by server processes started later through
  // exec. The constructor throws if either socket() or connect() fails.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
}

RawConnection::~RawConnection() { close(); }

// Setting fd_ to -1 makes a second close(), including the one in the destructor, a no-op.
void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Loops because send() may accept only part of the bytes. MSG_NOSIGNAL makes a closed peer show up
// as an error return instead of SIGPIPE. A return of 0 is treated as failure as well.
bool RawConnection::send(const std::string& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The time-out covers the whole call, not each read. A poll time-out or poll error returns what
// has been collected, with `closed` false. A recv result of 0 (orderly close) or an error sets
// `closed`.
std::string RawConnection::read_all(int timeout_ms, bool* closed) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (closed) *closed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads in slices of at most 50 ms and checks for the marker after each slice. So the result can
// extend past the marker by whatever arrived in the same slice, and it stops early if the peer
// closes.
std::string RawConnection::read_until(const std::string& marker, int timeout_ms) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.find(marker) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    bool closed = false;
    std::string part = read_all(static_cast<int>(std::min<long>(left.count(), 50)), &closed);
    out += part;
    if (closed) break;
  }
  return out;
}

}  // namespace qeltest
