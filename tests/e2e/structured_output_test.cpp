// Typed answers: the output schemas in listings and the structured content
// of results, per protocol era and option, next to text that never changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "mcp_client.hpp"
#include "mock_platform.hpp"
#include "server_process.hpp"
#include "tool_table.hpp"

namespace qeltest {
namespace {

using Json = nlohmann::json;
using Reply = MockPlatform::Reply;

constexpr const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{}})";

// The tools whose result is plain text: a log, or a fixed confirmation.
const std::set<std::string> kPlainTextTools = {"qel_build_runner_download_log", "qel_clear_issue_labels",
                                               "qel_create_group", "qel_create_repository"};

ServerProcess::Options with(const MockPlatform& mock, std::vector<std::string> args,
                            std::map<std::string, std::string> env = {}) {
  auto options = ServerProcess::for_mock(mock);
  for (auto& a : args) options.args.push_back(std::move(a));
  for (auto& [k, v] : env) options.env[k] = v;
  return options;
}

// How a session is opened: the handshake, or stateless requests.
enum class Era { Legacy, Modern };

struct Session {
  McpClient client;
  Era era;
  int next_id = 100;

  Session(ServerProcess::Options options, Era e) : client(std::move(options)), era(e) {
    if (era == Era::Legacy) client.initialize();
  }

  Json request(std::string_view method, std::string_view params) {
    if (era == Era::Legacy) return Json::parse(client.request_raw(method, std::string("{") + std::string(params) + "}"));
    int id = next_id++;
    std::string members = params.empty() ? std::string(kMeta) : std::string(params) + "," + kMeta;
    client.process().send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
                          R"(","params":{)" + members + "}}");
    return Json::parse(client.wait_response(id));
  }
  Json call(std::string_view tool, std::string_view args) {
    return request("tools/call", R"("name":")" + std::string(tool) + R"(","arguments":)" + std::string(args));
  }
};

TEST(StructuredOutput, ListingsCarryOutputSchemasPerEraAndOption) {
  MockPlatform mock;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    Era era;
    bool schemas;
  };
  const Case cases[] = {
      {"handshake era", {}, {}, Era::Legacy, false},
      {"handshake era, option", {"--structured-output"}, {}, Era::Legacy, true},
      {"handshake era, environment", {}, {{"QEL_STRUCTURED_OUTPUT", "1"}}, Era::Legacy, true},
      {"handshake era, annotated, option", {"--tool-annotations", "--structured-output"}, {}, Era::Legacy, true},
      {"stateless revision", {}, {}, Era::Modern, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(with(mock, c.args, c.env), c.era);
    auto tools = session.request("tools/list", "")["result"]["tools"];
    ASSERT_EQ(tools.size(), qeltest::default_tool_count());
    std::size_t typed = 0;
    for (const auto& tool : tools) {
      std::string name = tool["name"];
      SCOPED_TRACE(name);
      bool expected = c.schemas && !kPlainTextTools.contains(name);
      ASSERT_EQ(tool.contains("outputSchema"), expected);
      if (!expected) continue;
      ++typed;
      const auto& schema = tool["outputSchema"];
      EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema");
      EXPECT_EQ(schema["type"], "object");
      EXPECT_EQ(schema["additionalProperties"], false);
    }
    EXPECT_EQ(typed, c.schemas ? 36u : 0u);
  }
}

TEST(StructuredOutput, SchemasFollowTheRecordDeclarations) {
  MockPlatform mock;
  Session session(with(mock, {"--structured-output"}), Era::Legacy);
  Json schemas;
  Json tools = session.request("tools/list", "")["result"]["tools"];
  for (const auto& tool : tools) {
    if (tool.contains("outputSchema")) schemas[tool["name"].get<std::string>()] = tool["outputSchema"];
  }
  // A list is an object with one array property.
  const auto& labels = schemas["qel_list_issue_labels"];
  EXPECT_EQ(labels["required"], Json::array({"items"}));
  EXPECT_EQ(labels["properties"]["items"]["type"], "array");
  EXPECT_EQ(labels["properties"]["items"]["items"], Json({{"$ref", "#/$defs/Label"}}));
  EXPECT_EQ(labels["$defs"]["Label"]["properties"]["name"], Json({{"type", "string"}}));
  // A record: its title, kinds, optional fields not required, nested records by reference.
  const auto& status = schemas["qel_get_build_status"];
  EXPECT_EQ(status["title"], "BuildStatusResult");
  EXPECT_FALSE(status.contains("required"));
  EXPECT_EQ(status["properties"]["pipelinesStatus"],
            Json({{"type", "object"}, {"additionalProperties", {{"$ref", "#/$defs/PipelineStatus"}}}}));
  const auto& pipeline = status["$defs"]["PipelineStatus"]["properties"];
  EXPECT_EQ(pipeline["duration"], Json({{"type", "integer"}}));
  EXPECT_EQ(pipeline["metricCoreHours"], Json({{"type", "number"}}));
  EXPECT_EQ(pipeline["stages"]["items"], Json({{"$ref", "#/$defs/Stage"}}));
  EXPECT_EQ(pipeline["labels"]["items"]["$ref"], "#/$defs/PipelineLabel");
  EXPECT_EQ(status["$defs"]["PipelineLabel"]["properties"]["value"],
            Json({{"type", "array"}, {"items", {{"type", "string"}}}}));
}

TEST(StructuredOutput, ResultsCarryTheAnswerBesideTheUnchangedText) {
  MockPlatform mock;
  // Escapes of every kind, so that the structured copy has to undo exactly
  // the text's own escaping.
  mock.on("GET", "/g/r", {{.body = R"({"path":"g/r","name":"a \"q\" \\ b\n\u0001 中","id":"1"})"}});
  mock.on("GET", "/g/r/-/issues/1/labels", {{.body = R"([{"name":"bug","color":"f00"},{"name":"x\\y","color":""}])"}});
  mock.on("GET", "/g/gone", {{.status = 404, .body = "repo not found"}});
  mock.on("GET", "/g/r/-/build/runner/download/log/p-1", {{.body = "{\"looks\":\"like json\"}", .content_type = "text/plain"}});
  const std::string repo_text = R"({"id":"1","name":"a \"q\" \\ b\n\u0001 中","path":"g/r"})";
  const std::string labels_text = R"([{"color":"f00","name":"bug"},{"color":"","name":"x\\y"}])";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    Era era;
    const char* tool;
    const char* arguments;
    std::string text;
    bool is_error;
    Json structured;  // null: none
  };
  const Case cases[] = {
      {"record, handshake era", {}, Era::Legacy, "qel_get_repository", R"({"repo":"g/r"})", repo_text, false, nullptr},
      {"record, option", {"--structured-output"}, Era::Legacy, "qel_get_repository", R"({"repo":"g/r"})", repo_text,
       false, Json::parse(repo_text)},
      {"record, stateless", {}, Era::Modern, "qel_get_repository", R"({"repo":"g/r"})", repo_text, false,
       Json::parse(repo_text)},
      {"list, option", {"--structured-output"}, Era::Legacy, "qel_list_issue_labels", R"({"repo":"g/r","number":1})", labels_text, false,
       Json({{"items", Json::parse(labels_text)}})},
      {"list, stateless", {}, Era::Modern, "qel_list_issue_labels", R"({"repo":"g/r","number":1})", labels_text, false,
       Json({{"items", Json::parse(labels_text)}})},
      {"failure", {"--structured-output"}, Era::Legacy, "qel_get_repository", R"({"repo":"g/gone"})", "repo not found",
       true, nullptr},
      {"plain text", {}, Era::Modern, "qel_build_runner_download_log", R"({"repo":"g/r","pipeline_id":"p-1"})",
       R"({"looks":"like json"})", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(with(mock, c.args), c.era);
    auto result = session.call(c.tool, c.arguments)["result"];
    EXPECT_EQ(result["content"], Json::array({{{"type", "text"}, {"text", c.text}}}));
    EXPECT_EQ(result["isError"], c.is_error);
    if (c.structured.is_null()) {
      EXPECT_FALSE(result.contains("structuredContent"));
    } else {
      EXPECT_EQ(result["structuredContent"], c.structured);
    }
  }

  // Without the option a handshake-era answer is byte for byte what it was.
  McpClient plain(with(mock, {}));
  plain.initialize();
  EXPECT_EQ(plain.call_tool_raw("qel_get_repository", R"({"repo":"g/r"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)" + Json(repo_text).dump() +
                R"(}],"isError":false}})");
}

TEST(StructuredOutput, TheOutputLimitCutsTheTextAndKeepsTheStructuredContentWhole) {
  MockPlatform mock;
  std::string labels = "[";
  for (int i = 0; i < 10; ++i) labels += std::string(i ? "," : "") + R"({"name":"label-)" + std::to_string(i) + R"("})";
  labels += "]";
  mock.on("GET", "/g/r/-/issues/1/labels", {{.body = labels}});
  mock.on("GET", "/g/r", {{.body = R"({"path":"g/r","name":")" + std::string(200, 'n') + R"("})"}});
  Session session(with(mock, {"--structured-output", "--max-output-bytes", "60"}), Era::Legacy);

  // A list keeps the elements that fit in the limit.
  auto list = session.call("qel_list_issue_labels", R"({"repo":"g/r","number":1})")["result"];
  std::string text = list["content"][0]["text"];
  EXPECT_NE(text.find("[output truncated:"), std::string::npos);
  const auto& items = list["structuredContent"]["items"];
  // Three elements of 18 bytes with two commas and the brackets: 58; a fourth would need 77.
  EXPECT_EQ(items, Json::parse(R"([{"name":"label-0"},{"name":"label-1"},{"name":"label-2"}])"));
  // A record cannot be cut and still be one: it stays whole.
  auto record = session.call("qel_get_repository", R"({"repo":"g/r"})")["result"];
  EXPECT_NE(record["content"][0]["text"].get<std::string>().find("[output truncated:"), std::string::npos);
  EXPECT_EQ(record["structuredContent"]["name"], std::string(200, 'n'));
}

}  // namespace
}  // namespace qeltest
