/*
 * Pins the text of workflow configurations and how incomplete input is filled in. Input may give a
 * record as an object or as an array whose entries follow declaration order, and the members these
 * tests leave out take defaults. Compact text keeps declaration order while a JSON value lists its
 * keys sorted, so the two outputs are checked separately.
 */
#include "workflow/records/workflow_config.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "support/test_support.h"
#include "workflow/records/documents.h"

namespace tallyport::workflow {
namespace {

TEST(WorkflowConfigTest, DefaultPolicyCompactText) {
  // 174 bytes; its SHA-256 taken with sha256sum over this literal.
  const std::string expected =
      R"({"client_id":"default","ttl_days":30,"max_removal_percent":25,"allow_empty":false,)"
      R"("require_separate_publisher":true,"require_reason_for_kept":true,)"
      R"("block_import_issues":true})";
  const std::string text = model::to_compact(WorkflowPolicy{});
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.size(), 174u);
  // The digest covers the exact bytes, so reordering members or adding a space changes it even
  // when the values stay equal.
  EXPECT_EQ(base::sha256_hex(text),
            "8343b3f68ac659330a8e8d002b0f13d3a1dc56fa9a49cfe5da3e2a31b8b2dd31");
}

TEST(WorkflowConfigTest, PolicyMembersTakeTheDefaultPolicyWhenLeftOut) {
  WorkflowPolicy two_read;
  two_read.client_id = "acme";
  two_read.ttl_days = 7;
  // Parsing alone accepts 0 days and 255 percent, so it does not hold the percentage to 100.
  WorkflowPolicy boundary;
  boundary.ttl_days = 0;
  boundary.max_removal_percent = 255;
  // An array is read by position: ["acme",7] sets client_id and ttl_days and leaves the other five
  // members at their defaults.
  const struct {
    const char* input;
    WorkflowPolicy expected;
  } cases[] = {
      {"{}", WorkflowPolicy{}},
      {"[]", WorkflowPolicy{}},
      {R"(["acme",7])", two_read},
      {R"({"max_removal_percent":255,"ttl_days":0})", boundary},
  };
  for (const auto& c : cases) {
    auto policy = model::from_json_bytes<WorkflowPolicy>(c.input);
    ASSERT_TRUE(policy.has_value()) << c.input << ": " << policy.error().to_string();
    EXPECT_EQ(*policy, c.expected) << c.input;
  }
}

TEST(WorkflowConfigTest, SourcesWithoutMappingAreWrittenWithNull) {
  // The four sources have their mapping left out, given as null, cut off the end of an array, and
  // filled in. {"csv":null} is another spelling of "csv" and is written back as the plain string.
  auto config = parse_workflow_config(
      R"({"schema_version":1,"id":"w","name":"n","profile":{},"policy":{},"sources":[)"
      R"({"id":"a","format":"text","complete_snapshot":true},)"
      R"({"id":"b","format":{"csv":null},"complete_snapshot":true,"mapping":null},)"
      R"(["c","json",false],)"
      R"(["d","csv",true,{"value_field":"ioc","type_field":"type"}]]})");
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  ASSERT_EQ(config->sources.size(), 4u);
  EXPECT_EQ(config->policy, WorkflowPolicy{});
  EXPECT_EQ(config->profile, model::Profile::default_profile());
  const std::string compact = model::to_compact(*config);
  EXPECT_NE(compact.find(R"({"id":"a","format":"text","complete_snapshot":true,"mapping":null})"),
            std::string::npos);
  EXPECT_NE(compact.find(R"({"id":"b","format":"csv","complete_snapshot":true,"mapping":null})"),
            std::string::npos);
  EXPECT_NE(
      compact.find(R"("mapping":{"value_field":"ioc","type_field":"type","fixed_kind":null})"),
      std::string::npos);
  // Declaration order in text, key order in a JSON value.
  EXPECT_EQ(compact.rfind(R"({"schema_version":1,"id":"w","name":"n","profile":)", 0), 0u);
  const auto value = model::to_json_value(*config);
  std::string keys;
  for (const auto& [key, member] : value.as_object()) keys += key + " ";
  EXPECT_EQ(keys, "id name policy profile schema_version sources ");
}

}  // namespace
}  // namespace tallyport::workflow
