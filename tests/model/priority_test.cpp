/*
 * Checks that priority rules are read from JSON text with defaults for whatever is left out, and
 * that priority reports are written as exact pretty text. The rules accept an object or a
 * positional array, refuse unknown and repeated keys, and take whole numbers that fit in 32
 * unsigned bits. The report tests fix member order, indentation and the look of empty and filled
 * lists.
 */
#include "model/priority.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::model {
namespace {

TEST(PriorityRulesTest, ReadsDefaultsAndPositions) {
  // Positional order: repeated_observation_weight, distinct_source_weight, repeat_cap, source_cap,
  // medium_threshold, high_threshold. The expected values in the table follow the same order.
  const PriorityRules defaults{1, 3, 4, 4, 3, 8};
  const struct {
    const char* input;
    PriorityRules expected;
  } cases[] = {
      {"{}", defaults},
      {" [ ] ", defaults},
      {R"({"high_threshold":9})", {1, 3, 4, 4, 3, 9}},
      {R"({"source_cap":0,"repeat_cap":4294967295})", {1, 3, 4294967295u, 0, 3, 8}},
      {"[2,5]", {2, 5, 4, 4, 3, 8}},
      {"[6,5,4,3,2,1]", {6, 5, 4, 3, 2, 1}},
  };
  // Traced: [2,5] replaces the two weights and keeps 4, 4, 3, 8 for the rest.
  // {"source_cap":0,"repeat_cap":4294967295} fills the fourth and third places by name, showing
  // that zero and the largest u32 are both accepted.
  for (const auto& c : cases) {
    auto r = from_json_bytes<PriorityRules>(c.input);
    ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.expected) << c.input;
  }
  // Ties the in-memory defaults to the ones the reader fills in, so that a change to one without
  // the other fails here.
  EXPECT_EQ(PriorityRules{}, defaults);
}

// The number cases separate two kinds of refusal. 4294967296 and -1 are integers outside the u32
// range, so the value is invalid; 2.0 and 2e0 are floating point, so the type is invalid even
// though they are whole, and 2e0 is echoed as 2.0. In [1,2,3,4,5,6,7] the seventh element sits at
// column 14, where reading stops.
TEST(PriorityRulesTest, RefusesBadDocuments) {
  const struct {
    const char* input;
    std::string error;
  } cases[] = {
      {"[1,2,3,4,5,6,7]", "trailing characters at line 1 column 14"},
      {R"({"repeat_caps":1})",
       "unknown field `repeat_caps`, expected one of `repeated_observation_weight`, "
       "`distinct_source_weight`, `repeat_cap`, `source_cap`, `medium_threshold`, "
       "`high_threshold` at line 1 column 14"},
      {R"({"repeat_cap":1,"repeat_cap":1})", "duplicate field `repeat_cap` at line 1 column 28"},
      {R"({"repeat_cap":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {R"({"repeat_cap":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {R"({"repeat_cap":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 17"},
      {R"({"repeat_cap":2.0})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 17"},
      {R"({"repeat_cap":2e0})",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 17"},
      {R"({"repeat_cap":null})", "invalid type: null, expected u32 at line 1 column 18"},
      {R"({"repeat_cap":"4"})", "invalid type: string \"4\", expected u32 at line 1 column 17"},
      {"7", "invalid type: integer `7`, expected struct PriorityRules at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = from_json_bytes<PriorityRules>(c.input);
    EXPECT_EQ(testing::ErrorText(r), c.error) << c.input;
  }
}

// Rules are not set, so the golden text also shows their defaults. An empty entries list is
// written as [] on one line, while a filled one is spread over lines with two more spaces for each
// level.
TEST(PriorityReportTest, PrettyGoldenText) {
  PriorityReport report;
  report.review_id = "r1";
  report.interpretation = "note";
  report.total_indicators = 2;
  EXPECT_EQ(to_pretty(report),
            "{\n"
            "  \"review_id\": \"r1\",\n"
            "  \"interpretation\": \"note\",\n"
            "  \"rules\": {\n"
            "    \"repeated_observation_weight\": 1,\n"
            "    \"distinct_source_weight\": 3,\n"
            "    \"repeat_cap\": 4,\n"
            "    \"source_cap\": 4,\n"
            "    \"medium_threshold\": 3,\n"
            "    \"high_threshold\": 8\n"
            "  },\n"
            "  \"total_indicators\": 2,\n"
            "  \"entries\": []\n"
            "}");
  // The tally is written as stored, with nothing computed in this test. Its numbers fit together:
  // repeat_points 2 plus source_points 3 make the score 5, which lies between the default
  // thresholds 3 and 8. The braces follow the member order seen in the expected text, so
  // reordering the struct would shift values between keys.
  PriorityEntry entry{"abc", "example[.]org", IndicatorKind::domain, DecisionState::keep,
                      EvidenceTally{5, PriorityLevel::medium, 6, 3, 2, 4, 2, 3}};
  report.entries.push_back(entry);
  const std::string pretty = to_pretty(report);
  // Only the end of the text is compared, since the part before total_indicators was checked
  // above. That total stays 2 with a single entry because it is a stored field, not a count of the
  // list.
  const std::string tail =
      "  \"total_indicators\": 2,\n"
      "  \"entries\": [\n"
      "    {\n"
      "      \"indicator_id\": \"abc\",\n"
      "      \"indicator\": \"example[.]org\",\n"
      "      \"kind\": \"domain\",\n"
      "      \"decision\": \"keep\",\n"
      "      \"priority\": {\n"
      "        \"score\": 5,\n"
      "        \"level\": \"medium\",\n"
      "        \"recorded_observations\": 6,\n"
      "        \"distinct_source_ids\": 3,\n"
      "        \"distinct_source_contents\": 2,\n"
      "        \"deduplicated_observations\": 4,\n"
      "        \"repeat_points\": 2,\n"
      "        \"source_points\": 3\n"
      "      }\n"
      "    }\n"
      "  ]\n"
      "}";
  // Without this guard a shorter text would make the unsigned subtraction below wrap to a huge
  // offset, and substr would throw instead of giving a readable failure.
  ASSERT_GE(pretty.size(), tail.size());
  EXPECT_EQ(pretty.substr(pretty.size() - tail.size()), tail);
}

}  // namespace
}  // namespace tallyport::model
