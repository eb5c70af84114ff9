#include "engine/mapped_records.h"

#include <gtest/gtest.h>

#include <string>

#include "base/digest.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

using base::json::Value;
using model::IndicatorKind;

TEST(MappedJsonTest, ReadsOrdinaryJson) {
  auto v = read_mapped_json(" [ {\"b\": [1, -2, 1.5, \"s\", true, null], \"a\": {}} ] \r\n");
  ASSERT_OK(v);
  Value record = Value(Value::Object{});
  record.set("a", Value(Value::Object{}));
  record.set("b", Value(Value::Array{Value(1), Value::integer(-2), Value(1.5), Value("s"),
                                     Value(true), Value()}));
  EXPECT_EQ(*v, Value(Value::Array{record}));
}

TEST(MappedJsonTest, Refusals) {
  const std::string deep_array = std::string(65, '[') + std::string(65, ']');
  const std::string deep_number = std::string(65, '[') + "1" + std::string(65, ']');
  EXPECT_OK(read_mapped_json(deep_array));
  const std::pair<std::string, std::string> cases[] = {
      {deep_number, "Mapped JSON exceeds maximum nesting depth at line 1 column 66"},
      {R"([{"a":1,"a":2}])", "Duplicate JSON object key 'a' at line 1 column 11"},
      {"[1e400]", "JSON number is not finite at line 1 column 6"},
      {"[-1e400]", "JSON number is not finite at line 1 column 7"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(tallyport::testing::ErrorText(read_mapped_json(text)), error) << text;
  }
}

TEST(MappedRecordsTest, SkipsLeadingByteOrderMarks) {
  EXPECT_EQ(skip_byte_order_marks("\xEF\xBB\xBF\xEF\xBB\xBF[1]"), "[1]");
  EXPECT_EQ(skip_byte_order_marks("[\xEF\xBB\xBF]"), "[\xEF\xBB\xBF]");
  EXPECT_EQ(join_row_fields({"a", "", "b"}), "a |  | b");
}

TEST(TypedCandidateTest, CanonicalisesTrimmedValueAndKeepsTheRawText) {
  const model::Profile profile;
  ExtractionState state(profile, false);
  const auto src = model::SourceInput::make("feed.csv", "", model::InputFormat::csv);
  const EvidenceText evidence("ipv4 |  192.0.2.1 ");
  ASSERT_OK(add_typed_candidate(state, src, IndicatorKind::ipv4, " 192.0.2.1 ", "row 2", evidence));
  ASSERT_EQ(state.indicators.size(), 1u);
  const model::Indicator& ip = state.indicators.begin()->second;
  EXPECT_EQ(ip.value, "192.0.2.1");
  ASSERT_EQ(ip.observations.size(), 1u);
  EXPECT_EQ(ip.observations[0].raw, " 192.0.2.1 ");
  EXPECT_EQ(ip.observations[0].location, "row 2");
  EXPECT_EQ(ip.observations[0].context, "ipv4 |  192.0.2.1 ");
  EXPECT_EQ(ip.observations[0].decision_evidence_sha256, base::sha256_hex("ipv4 |  192.0.2.1 "));

  // A blank value records nothing, but the evidence digest moves on all the same.
  const EvidenceText other("x");
  ASSERT_OK(add_typed_candidate(state, src, IndicatorKind::ipv4, " \u00a0", "row 3", other));
  EXPECT_EQ(state.observation_count, 1u);
  EXPECT_EQ(state.evidence_sha256, base::sha256_hex("x"));
}

TEST(TypedCandidateTest, FailuresBecomeIssuesNamingTheKind) {
  const model::Profile profile;
  ExtractionState state(profile, false);
  const auto src = model::SourceInput::make("feed.csv", "", model::InputFormat::csv);
  const EvidenceText evidence("e");
  ASSERT_OK(
      add_typed_candidate(state, src, IndicatorKind::ipv6, "192.0.2.1:443", "row 2", evidence));
  ASSERT_OK(add_typed_candidate(state, src, IndicatorKind::ipv4, "2001:db8::1", "row 3", evidence));
  ASSERT_EQ(state.issues.size(), 2u);
  EXPECT_EQ(state.issues[0].source_name, "feed.csv");
  EXPECT_EQ(state.issues[0].location, "row 2");
  EXPECT_EQ(state.issues[0].raw, "192.0.2.1:443");
  EXPECT_EQ(state.issues[0].message,
            "Invalid ipv6: Expected an IPv6 address without a zone ID or port");
  EXPECT_EQ(state.issues[1].message,
            "Invalid ipv4: Expected four decimal octets, each 0\u2013255; ambiguous leading-zero "
            "forms are not accepted");
}

}  // namespace
}  // namespace tallyport::engine
