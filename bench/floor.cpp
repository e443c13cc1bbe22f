// The floor under a tool call: the least a stdio MCP server can do for one.
// It reads a request line, makes one HTTPS GET on a kept-alive libcurl
// handle, and writes an answer line of a given size, with no JSON work at
// all (the id is copied as it came, the text is filler). The benchmark runs
// it beside the server, on the same mock and the same answers, so that our
// CPU per call can be read as a ratio to what the pipe, libcurl and TLS
// alone cost on this machine.
//
//   FLOOR_URL=https://... FLOOR_ANSWER_BYTES=37000 SSL_CERT_FILE=ca.pem qelkit_floor
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The bytes after "id": up to the next comma or brace.
std::string id_of(const std::string& line) {
  auto at = line.find("\"id\":");
  if (at == std::string::npos) return "null";
  at += 5;
  auto end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

void write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main() {
  const char* url = std::getenv("FLOOR_URL");
  const char* size = std::getenv("FLOOR_ANSWER_BYTES");
  const char* ca = std::getenv("SSL_CERT_FILE");
  if (!url || !size) return 2;
  const std::string filler(std::strtoul(size, nullptr, 10), 'x');
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find("\"id\"") == std::string::npos) continue;  // a notification
    std::string id = id_of(line);
    if (line.find("\"tools/call\"") == std::string::npos) {
      write_all(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"protocolVersion":"2025-11-25","capabilities":{},)"
                R"("serverInfo":{"name":"floor","version":"0"}}})" "\n");
      continue;
    }
    body.clear();
    CURLcode code = curl_easy_perform(h);
    write_all(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":")" +
              (code == CURLE_OK ? filler : std::string("failed")) + R"("}],"isError":false}})" "\n");
  }
  curl_easy_cleanup(h);
  return 0;
}
