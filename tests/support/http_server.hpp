#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server_process.hpp"

namespace qeltest {

class MockPlatform;

// The server binary in HTTP mode (--http 127.0.0.1:0 unless the arguments
// name another address), talking to `mock`; its port is read from the
// "listening on" line it logs. Requests go out on a fresh connection each.
class HttpServer {
 public:
  // `token` becomes QEL_TOKEN in the server's environment when not empty.
  explicit HttpServer(const MockPlatform& mock, std::vector<std::string> args = {}, std::string token = "");
  explicit HttpServer(ServerProcess::Options options);

  int port() const { return port_; }
  ServerProcess& process() { return *process_; }

  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Reply {
    int status = 0;  // 0: no answer (connection refused or closed)
    std::string body;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string header(const std::string& lower_name) const;
    bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  };

  Reply post(const std::string& body, const Headers& headers, const std::string& content_type = "application/json",
             const std::string& path = "/mcp");
  Reply request(const std::string& method, const std::string& path, const Headers& headers = {},
                const std::string& body = {}, const std::string& content_type = {});

 private:
  std::unique_ptr<ServerProcess> process_;
  int port_ = 0;
};

// Bodies and headers of requests in the stateless revision.
std::string modern_body(int id, const std::string& method, const std::string& params_members = "");
HttpServer::Headers modern_headers(const std::string& method, const std::string& name = "",
                                   const std::string& token = "t");
// A plain socket to 127.0.0.1:port, for requests a regular client will not send.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the peer no longer takes bytes.
  bool send(const std::string& bytes);
  // What arrives until the peer closes or `timeout_ms` passes; `closed` says which.
  std::string read_all(int timeout_ms, bool* closed = nullptr);
  // Reads until `marker` has arrived (or the time-out / close).
  std::string read_until(const std::string& marker, int timeout_ms);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace qeltest
