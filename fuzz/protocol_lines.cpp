// Lines of JSON-RPC through the protocol core, as one connection sees them:
// parse_message, then Protocol::handle with a LegacyConnection carried from
// line to line, so sequences (initialize, then tools/call, ...) are explored.
//
// Each line's document tree is also checked: the reader's (json::read_tree),
// which parsing tries first, against the JSON library's.
//
// The first byte sets the options: bit 0 marks every line as modern by
// transport (an HTTP request with the modern MCP-Protocol-Version header),
// bit 1 flips that from one line to the next, bit 2 uses a server with
// annotations and a small output cap, bit 3 narrows the tools to read-only
// ones as per-request headers would. The rest is split on '\n'.
//
// A tool call runs for real up to the platform request: its arguments are
// decoded and its request built, and the platform client then fails at once
// because the call's Cancellation is already cancelled (HttpClient::send
// checks it before taking a connection). No request leaves the process; the
// client's answer counters prove it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/cancellation.hpp"
#include "api/client.hpp"
#include "check.hpp"
#include "json/parse.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/protocol.hpp"
#include "same_tree.hpp"
#include "tools/selection.hpp"

namespace {

using namespace qel;

const api::Platform& offline_platform() {
  static const api::Platform platform = *api::Platform::create("localhost:1", "t");
  return platform;
}

const tools::Selection& read_only_tools() {
  static const tools::Selection selection = *tools::select_tools({.read_only = true});
  return selection;
}

// Every line a transport sends back is one JSON-RPC object.
void check_answer_line(const std::string& line) {
  auto parsed = json::parse(line);
  FUZZ_CHECK(parsed && parsed->is_object() && parsed->contains("jsonrpc"), line);
}

// Whether the answer is the result a call gets when its tool threw
// (rails::run_with_rails turns an exception into this text); no tool is meant
// to throw. The result's text is looked at, not the whole line: an error may
// quote an argument, and the fuzzer puts these very words in arguments.
bool is_internal_error(const std::string& line) {
  auto answer = json::parse(line);
  if (!answer || !answer->is_object()) return false;
  const json::Value* content = nullptr;
  if (auto result = answer->find("result"); result != answer->end() && result->is_object()) {
    if (auto found = result->find("content"); found != result->end()) content = &*found;
  }
  if (!content || !content->is_array() || content->empty()) return false;
  const json::Value& first = content->front();
  if (!first.is_object()) return false;
  auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return false;
  const auto& words = text->get_ref<const std::string&>();
  return words == "内部错误" || words.starts_with("内部错误：");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const mcp::Protocol plain;
  static const mcp::Protocol capped({.legacy_annotations = true, .max_output_bytes = 64});
  const std::uint8_t flags = data[0];
  const mcp::Protocol& protocol = (flags & 4) ? capped : plain;
  bool modern = flags & 1;

  api::Cancellation cancelled;
  cancelled.cancel();
  const api::ApiClient api(offline_platform(), {.cancel = &cancelled});

  mcp::LegacyConnection connection;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    // A line's tree comes from the reader when it can build one; it must be
    // the one the JSON library builds.
    if (auto tree = json::read_tree(line)) {
      auto full = json::parse_full(line);
      FUZZ_CHECK(full && qel::testing::same_tree(*tree, *full), std::string(line));
    }
    auto message = mcp::parse_message(line);
    mcp::Step step = protocol.handle({.message = message ? &*message : nullptr,
                                      .raw = line,
                                      .modern_by_transport = modern,
                                      .narrowed_tools = (flags & 8) ? &read_only_tools() : nullptr},
                                     connection);
    switch (step.kind) {
      case mcp::Step::Kind::Answer: check_answer_line(step.answer.line); break;
      case mcp::Step::Kind::Run: {
        mcp::Answer answer = step.run(api);
        check_answer_line(answer.line);
        FUZZ_CHECK(!is_internal_error(answer.line), answer.line);
        break;
      }
      case mcp::Step::Kind::Fail: return 0;  // the transport ends the connection
      case mcp::Step::Kind::Ignore:
      case mcp::Step::Kind::Cancel: break;
    }
    if (flags & 2) modern = !modern;
  }
  for (auto count : api.platform().answer_counts()) FUZZ_CHECK(count == 0, "a platform request was attempted");
  return 0;
}
