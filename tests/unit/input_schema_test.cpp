// Input schemas of the real tool input records as tools/list publishes them,
// compared as compact text with the tools' snapshots (so key order, "null"
// placement and description bytes are all pinned, and a record changed
// without its snapshot fails here as well as in the listing test), and
// checked for the rules a rewritten snapshot must still follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "input_schemas.hpp"
#include "tools/group_inputs.hpp"
#include "tools/issue_inputs.hpp"
#include "tools/knowledge_inputs.hpp"

namespace {

using Ordered = nlohmann::ordered_json;
using qeltest::input_schema_text;
using qeltest::snapshot_input_schema;

std::vector<std::string> keys(const Ordered& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Keys sorted at every level of the schema, "null" last in type arrays.
void expect_canonical(const Ordered& schema) {
  if (schema.is_array()) {
    for (const auto& item : schema) expect_canonical(item);
    return;
  }
  if (!schema.is_object()) return;
  auto names = keys(schema);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << schema.dump();
  if (schema.contains("type") && schema["type"].is_array()) {
    const auto& types = schema["type"];
    for (std::size_t i = 0; i + 1 < types.size(); ++i) EXPECT_NE(types[i], "null") << schema.dump();
  }
  for (const auto& [key, value] : schema.items()) expect_canonical(value);
}

TEST(InputSchemaTest, FlatRecordSortsPropertiesAndKeepsRequiredInDeclarationOrder) {
  const std::string text = input_schema_text<qel::tools::ListIssuesInput>();
  EXPECT_EQ(text, snapshot_input_schema("qel_list_issues"));
  const Ordered schema = Ordered::parse(text);
  expect_canonical(schema);
  EXPECT_EQ(schema["title"], "ListIssuesInput");
  EXPECT_EQ(schema["properties"]["state"]["type"], Ordered::parse(R"(["string","null"])"));

  // Declared repo, number, body: not sorted.
  const std::string comment = input_schema_text<qel::tools::CreateIssueCommentInput>();
  EXPECT_EQ(comment, snapshot_input_schema("qel_create_issue_comment"));
  EXPECT_EQ(Ordered::parse(comment)["required"], Ordered::parse(R"(["repo","number","body"])"));
}

TEST(InputSchemaTest, RecordWithoutRequiredFieldsHasNoRequiredKey) {
  const std::string text = input_schema_text<qel::tools::ListGroupsInput>();
  EXPECT_EQ(text, snapshot_input_schema("qel_list_groups"));
  EXPECT_FALSE(Ordered::parse(text).contains("required")) << text;
}

TEST(InputSchemaTest, NestedRecordsBecomeDefinitionsReferencedFromTheQuery) {
  const std::string text = input_schema_text<qel::tools::QueryKnowledgeBaseInput>();
  EXPECT_EQ(text, snapshot_input_schema("qel_query_knowledge_base"));
  const Ordered schema = Ordered::parse(text);
  expect_canonical(schema);
  EXPECT_EQ(keys(schema["$defs"]),
            (std::vector<std::string>{"MetadataConditionInput", "MetadataFilteringConditionsInput"}));
  EXPECT_EQ(schema["properties"]["metadata_filtering_conditions"]["anyOf"],
            Ordered::parse(R"([{"$ref":"#/$defs/MetadataFilteringConditionsInput"},{"type":"null"}])"));
  EXPECT_EQ(schema["$defs"]["MetadataFilteringConditionsInput"]["properties"]["conditions"]["items"],
            Ordered::parse(R"({"$ref":"#/$defs/MetadataConditionInput"})"));
}

}  // namespace
