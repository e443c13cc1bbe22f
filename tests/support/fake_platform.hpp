#pragma once
// The platform as a table, in the test's own process: a PlatformTransport
// that answers each request from canned replies and records what it was
// asked, with no socket, TLS or thread of its own. For tests of whole tool
// calls through the protocol core (see in_process.hpp); MockPlatform is the
// one that proves the real HTTPS client.
//
//   auto platform = std::make_shared<FakePlatform>();
//   platform->on("GET", "/g/r", {{.body = R"({"path":"g/r"})"}});
//   ... run a tools/call over it
//   EXPECT_EQ(platform->requests().at(0).target, "/g/r");
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/platform_transport.hpp"

namespace qeltest {

class FakePlatform final : public qel::api::PlatformTransport {
 public:
  struct Reply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // names lower-case; x-trace-id is read
    // Instead of an answer, the request fails this way (a network failure
    // after the request went out, say).
    std::optional<qel::api::HttpFailure> failure{};
  };

  struct Request {
    std::string method;
    std::string url;     // as the client built it
    std::string target;  // the url without the platform's base: path, '?', query
    std::string body;    // the JSON body, when one was sent
    bool authorized = false;  // an Authorization header was sent
    std::string authorization{};
  };

  // The base every url is expected to start with ("https://api." + domain).
  explicit FakePlatform(std::string domain = "fake.test");
  const std::string& domain() const { return domain_; }

  // Scripts the answers to `method` on `target`: a path alone matches any
  // query, a path with '?' and query only that one (and is looked up
  // first). Each request takes the next reply; the last one keeps
  // repeating. Replaces an earlier script for the same route.
  void on(std::string method, std::string target, std::vector<Reply> replies);
  // Replies for whatever no route matches. Without them: 404 "fake: no route".
  void on_any(std::vector<Reply> replies);

  std::vector<Request> requests() const;
  // Forgets the recorded requests (the scripts stay, from their top).
  void clear();

  qel::Result<qel::api::HttpResponse, qel::api::HttpFailure> send(
      const qel::api::HttpRequest& request) const override;
  std::array<std::uint64_t, 6> answer_counts() const override;
  void reload_trust_store() const override {}

 private:
  struct Script {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Reply take();
  };
  Reply reply_for(const std::string& method, const std::string& target) const;

  std::string domain_;
  std::string base_;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<std::string, std::string>, Script> routes_;
  mutable Script fallback_;
  mutable std::vector<Request> requests_;
  mutable std::array<std::uint64_t, 6> answers_{};
};

}  // namespace qeltest
