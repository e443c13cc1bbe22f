// The floor under a tool call: the least a stdio MCP server can do for one.
// It reads request lines with raw read(2) into one buffer, makes one HTTPS
// GET on a kept-alive libcurl handle, and writes each answer with a single
// writev(2) of pieces that already exist (the id is copied as it came, the
// text is filler made once), with no JSON work and no allocation per call.
// The benchmark runs it beside the server, on the same mock and the same
// answers, so that our CPU per call reads as a ratio to what the pipe,
// libcurl and TLS alone cost on this machine.
//
//   FLOOR_URL=https://... FLOOR_ANSWER_BYTES=37000 SSL_CERT_FILE=ca.pem qelkit_floor
#include <curl/curl.h>

#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Sink {
  std::string body;  // reserved once; cleared, never shrunk
};

size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<Sink*>(user)->body.append(data, size * count);
  return size * count;
}

// The bytes after "id": up to the next comma or brace.
std::string_view id_of(std::string_view line) {
  auto at = line.find("\"id\":");
  if (at == std::string_view::npos) return "null";
  at += 5;
  auto end = line.find_first_of(",}", at);
  return line.substr(at, end == std::string_view::npos ? line.size() - at : end - at);
}

iovec piece(std::string_view s) { return {const_cast<char*>(s.data()), s.size()}; }

// One writev for the whole line; a short write (a full pipe) finishes the rest.
void write_line(iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = ::writev(STDOUT_FILENO, parts, count);
    if (n <= 0) std::exit(1);
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
}

constexpr std::string_view kOpen = R"({"jsonrpc":"2.0","id":)";
constexpr std::string_view kHello =
    R"(,"result":{"protocolVersion":"2025-11-25","capabilities":{},"serverInfo":{"name":"floor","version":"0"}}})" "\n";
constexpr std::string_view kTextOpen = R"(,"result":{"content":[{"type":"text","text":")";
constexpr std::string_view kTextClose = R"("}],"isError":false}})" "\n";

void answer(CURL* h, Sink& sink, std::string_view line, std::string_view filler) {
  if (line.find("\"id\"") == std::string_view::npos) return;  // a notification
  std::string_view id = id_of(line);
  if (line.find("\"tools/call\"") == std::string_view::npos) {
    iovec parts[] = {piece(kOpen), piece(id), piece(kHello)};
    write_line(parts, 3);
    return;
  }
  sink.body.clear();
  bool ok = curl_easy_perform(h) == CURLE_OK;
  iovec parts[] = {piece(kOpen), piece(id), piece(kTextOpen), piece(ok ? filler : "failed"), piece(kTextClose)};
  write_line(parts, 5);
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
  Sink sink;
  sink.body.reserve(1 << 20);
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);

  // Lines are answered in place in the read buffer; a partial line moves to
  // the front before the next read.
  std::string buffer(1 << 16, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    ssize_t n = ::read(STDIN_FILENO, buffer.data() + filled, buffer.size() - filled);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
    std::size_t start = 0;
    while (const void* nl = std::memchr(buffer.data() + start, '\n', filled - start)) {
      std::size_t end = static_cast<const char*>(nl) - buffer.data();
      answer(h, sink, std::string_view(buffer.data() + start, end - start), filler);
      start = end + 1;
    }
    std::memmove(buffer.data(), buffer.data() + start, filled - start);
    filled -= start;
  }
  curl_easy_cleanup(h);
  return 0;
}
