/*
 * Checks how an indicator's observations are turned into a score and level, and how a review's
 * indicators are ranked by them. The tally table feeds hand-built observations to
 * tally_indicator_evidence; the report tests build whole reviews with review_of and go through
 * priority_report, which checks its arguments, sorts and cuts to a limit. Points come from two
 * sums, one for repeated sightings within a content and one for additional distinct contents.
 */
#include "engine/priority.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/test_support.h"

namespace tallyport::engine {
namespace {

using model::DecisionState;
using model::EvidenceTally;
using model::Indicator;
using model::IndicatorKind;
using model::PriorityLevel;
using model::PriorityRules;

// (source id, content digest, location, raw); the other observation texts play no part.
struct Sighting {
  const char* id;
  const char* sha;
  const char* location;
  const char* raw;
};

// Fills in the four fields that matter to the tally and gives the others values that must not
// affect it. The order of the list is the order of the observations.
Indicator with_observations(std::initializer_list<Sighting> seen) {
  Indicator indicator;
  for (const auto& s : seen) {
    model::Observation o;
    o.source_id = s.id;
    o.source_name = "ignored";
    o.source_sha256 = s.sha;
    o.location = s.location;
    o.raw = s.raw;
    o.context = s.location;  // differs between observations, must not matter
    indicator.observations.push_back(o);
  }
  return indicator;
}

// The largest 32-bit unsigned value, at which points and scores have to stop instead of wrapping
// round.
constexpr std::uint32_t kMax = 4294967295u;

// Sightings count once per location and raw text within a source, and sources sharing a digest
// count as one content. The tally itself takes rules that priority_report would refuse, such as
// zero thresholds or huge weights, so it has to saturate. A lone sighting stays low even when both
// thresholds are 0.
TEST(PriorityTest, TallyTable) {
  const PriorityRules d;
  // In 'largest group per content', digest A has groups of 3 (s1) and 2 (s2) and B has one of 1.
  // The larger A group counts, so dedup is 3 + 1 = 4. Repeats are 4 - 2 contents = 2 points, the
  // one extra content gives 3, and the score is 5. In the saturating sum, 3,000,000,000 twice
  // would be 6,000,000,000, which is held at 4,294,967,295.
  const struct {
    const char* label;
    Indicator indicator;
    PriorityRules rules;
    EvidenceTally expected;  // score, level, recorded, ids, contents, dedup, repeat, source
  } cases[] = {
      {"none", with_observations({}), d, {0, PriorityLevel::low, 0, 0, 0, 0, 0, 0}},
      {"one",
       with_observations({{"s", "A", "line 1", "x"}}),
       d,
       {0, PriorityLevel::low, 1, 1, 1, 1, 0, 0}},
      {"one under rules that would raise it",
       with_observations({{"s", "A", "line 1", "x"}}),
       PriorityRules{100, 100, 100, 100, 0, 0},
       {0, PriorityLevel::low, 1, 1, 1, 1, 0, 0}},
      {"two locations in one source",
       with_observations({{"s", "A", "line 1", "x"}, {"s", "A", "line 2", "x"}}),
       d,
       {1, PriorityLevel::low, 2, 1, 1, 2, 1, 0}},
      {"same location and raw twice",
       with_observations({{"s", "A", "line 1", "x"}, {"s", "A", "line 1", "x"}}),
       d,
       {0, PriorityLevel::low, 2, 1, 1, 1, 0, 0}},
      {"same location, raw differs in case",
       with_observations({{"s", "A", "line 1", "x"}, {"s", "A", "line 1", "X"}}),
       d,
       {1, PriorityLevel::low, 2, 1, 1, 2, 1, 0}},
      {"identical content under two source ids",
       with_observations({{"s1", "A", "line 1", "x"}, {"s2", "A", "line 1", "x"}}),
       d,
       {0, PriorityLevel::low, 2, 2, 1, 1, 0, 0}},
      {"six locations, repeat cap",
       with_observations({{"s", "A", "1", "x"},
                          {"s", "A", "2", "x"},
                          {"s", "A", "3", "x"},
                          {"s", "A", "4", "x"},
                          {"s", "A", "5", "x"},
                          {"s", "A", "6", "x"}}),
       d,
       {4, PriorityLevel::medium, 6, 1, 1, 6, 4, 0}},
      {"three contents",
       with_observations({{"a", "A", "1", "x"}, {"b", "B", "1", "x"}, {"c", "C", "1", "x"}}),
       d,
       {6, PriorityLevel::medium, 3, 3, 3, 3, 0, 6}},
      {"largest group per content",
       with_observations({{"s1", "A", "1", "x"},
                          {"s1", "A", "2", "x"},
                          {"s1", "A", "3", "x"},
                          {"s2", "A", "1", "x"},
                          {"s2", "A", "9", "x"},
                          {"s3", "B", "1", "x"}}),
       d,
       {5, PriorityLevel::medium, 6, 3, 2, 4, 2, 3}},
      {"five contents, source cap",
       with_observations({{"a", "A", "1", "x"},
                          {"b", "B", "1", "x"},
                          {"c", "C", "1", "x"},
                          {"d", "D", "1", "x"},
                          {"e", "E", "1", "x"}}),
       d,
       {12, PriorityLevel::high, 5, 5, 5, 5, 0, 12}},
      {"score equal to the high threshold",
       with_observations({{"a", "A", "1", "x"}, {"b", "B", "1", "x"}, {"c", "C", "1", "x"}}),
       PriorityRules{1, 3, 4, 4, 3, 6},
       {6, PriorityLevel::high, 3, 3, 3, 3, 0, 6}},
      {"score equal to the medium threshold",
       with_observations({{"a", "A", "1", "x"}, {"b", "B", "1", "x"}, {"c", "C", "1", "x"}}),
       PriorityRules{1, 3, 4, 4, 6, 7},
       {6, PriorityLevel::medium, 3, 3, 3, 3, 0, 6}},
      {"products and sum saturate",
       with_observations({{"a", "A", "1", "x"},
                          {"a", "A", "2", "x"},
                          {"b", "B", "1", "x"},
                          {"b", "B", "2", "x"},
                          {"c", "C", "1", "x"}}),
       PriorityRules{kMax, kMax, kMax, kMax, 1, kMax},
       {kMax, PriorityLevel::high, 5, 3, 3, 5, kMax, kMax}},
      {"sum saturates on its own",
       with_observations({{"a", "A", "1", "x"}, {"a", "A", "2", "x"}, {"b", "B", "1", "x"}}),
       PriorityRules{3000000000u, 3000000000u, 1, 1, 1, 2},
       {kMax, PriorityLevel::high, 3, 2, 2, 3, 3000000000u, 3000000000u}},
  };
  for (const auto& c : cases) {
    // Copied first so that the last check can show the tally left its input unchanged.
    const Indicator before = c.indicator;
    EXPECT_EQ(model::to_compact(tally_indicator_evidence(c.indicator, c.rules)),
              model::to_compact(c.expected))
        << c.label;
    EXPECT_EQ(c.indicator, before) << c.label;
  }
}

// Builds a review from pairs of indicator id and number of distinct contents. No content is seen
// twice, so repeat points stay at 0 and the count alone sets the score.
model::Review review_of(std::initializer_list<std::pair<const char*, int>> id_and_contents) {
  model::Review review;
  review.id = "review-1";
  review.profile.export_settings.defang = false;  // reports defang regardless
  int n = 0;
  for (const auto& [id, contents] : id_and_contents) {
    Indicator indicator;
    indicator.id = id;
    indicator.kind = IndicatorKind::domain;
    indicator.value = "host" + std::to_string(n++) + ".example.org";
    // n was already raised on the line above, so the first indicator is host0 with n at 1 and is
    // kept, the second is excluded, and so on in turn.
    indicator.decision.state = n % 2 ? DecisionState::keep : DecisionState::exclude;
    // Source id and digest both change with i; a shared digest would fold the observations into
    // one content and the score would not rise.
    for (int i = 0; i < contents; ++i) {
      model::Observation o;
      o.source_id = "s" + std::to_string(i);
      o.source_sha256 = "c" + std::to_string(i);
      indicator.observations.push_back(o);
    }
    review.indicators.push_back(indicator);
  }
  return review;
}

TEST(PriorityTest, ReportOrderAndLimit) {
  // Scores with the default rules: 1 content 0, 2 contents 3, 3 contents 6, 5 contents 12.
  const model::Review review =
      review_of({{"abc", 2}, {"\xC3\xA9", 2}, {"b", 5}, {"ab", 2}, {"z", 1}, {"a", 3}, {"B", 2}});
  const model::Review before = review;
  // Higher scores come first: b has 12, a has 6, four ids tie at 3 and z has 0. Ties go by the
  // bytes of the id, so B precedes ab, ab precedes abc, and the two-byte letter comes last. A
  // limit of 4 cuts through the tie, which makes that order visible to callers.
  const struct {
    std::uint64_t limit;
    std::vector<std::string> ids;
  } cases[] = {
      {100000, {"b", "a", "B", "ab", "abc", "\xC3\xA9", "z"}},
      {7, {"b", "a", "B", "ab", "abc", "\xC3\xA9", "z"}},
      {4, {"b", "a", "B", "ab"}},
      {1, {"b"}},
  };
  for (const auto& c : cases) {
    auto report = priority_report(review, PriorityRules{}, c.limit);
    ASSERT_OK(report);
    std::vector<std::string> ids;
    for (const auto& e : report->entries) ids.push_back(e.indicator_id);
    EXPECT_EQ(ids, c.ids) << c.limit;
    // The total counts the whole review, not the entries left after the limit.
    EXPECT_EQ(report->total_indicators, 7u);
    EXPECT_EQ(report->review_id, "review-1");
  }
  EXPECT_EQ(review, before);

  auto top = priority_report(review, PriorityRules{}, 1);
  ASSERT_OK(top);
  const model::PriorityEntry& first = top->entries.front();
  // The id b is third in the list, hence host2 and, with n at 3, a keep decision.
  EXPECT_EQ(first.indicator, "host2[.]example[.]org");
  EXPECT_EQ(first.kind, IndicatorKind::domain);
  EXPECT_EQ(first.decision, DecisionState::keep);
  EXPECT_EQ(first.priority.score, 12u);
  // The comparison with the constant would pass after an edit to its text; the fixed length
  // catches an edit that changes its size.
  EXPECT_EQ(top->interpretation.size(), 167u);
  EXPECT_EQ(top->interpretation, kPriorityInterpretation);

  // Rows keep the review's order; only the report sorts.
  const auto rows = score_priority_rows(review.indicators, PriorityRules{});
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].indicator_id, "abc");
  EXPECT_EQ(rows[6].indicator_id, "B");

  // An empty review gives an empty report, not an error.
  auto empty = priority_report(model::Review{}, PriorityRules{}, 10);
  ASSERT_OK(empty);
  EXPECT_EQ(empty->total_indicators, 0u);
  EXPECT_TRUE(empty->entries.empty());
}

// Weights and caps are checked first, then thresholds, then the limit. The third row breaks all
// three rules and must report the weights; the seventh breaks two and must report the thresholds.
TEST(PriorityTest, ReportChecksRulesThenLimit) {
  const std::string weights = "Priority weights and caps must be from 0 to 100.";
  const std::string thresholds = "Invalid priority thresholds";
  const std::string limit = "Priority report limit must be from 1 to 100,000.";
  // The medium threshold must be above 0 and below the high one, and the high one at most 20,000.
  // That is also the top score within the allowed ranges: 100 x 100 for repeats plus 100 x 100 for
  // contents.
  const struct {
    PriorityRules rules;
    std::uint64_t limit;
    std::string error;  // empty: valid
  } cases[] = {
      {{100, 100, 100, 100, 1, 20000}, 1, ""},
      {{0, 0, 0, 0, 19999, 20000}, 100000, ""},
      {{101, 3, 4, 4, 0, 0}, 0, weights},
      {{1, 101, 4, 4, 3, 8}, 10, weights},
      {{1, 3, 101, 4, 3, 8}, 10, weights},
      {{1, 3, 4, 101, 3, 8}, 10, weights},
      {{1, 3, 4, 4, 0, 8}, 0, thresholds},
      {{1, 3, 4, 4, 8, 8}, 10, thresholds},
      {{1, 3, 4, 4, 9, 8}, 10, thresholds},
      {{1, 3, 4, 4, 3, 20001}, 10, thresholds},
      {{}, 0, limit},
      {{}, 100001, limit},
  };
  const model::Review review = review_of({{"a", 2}});
  for (const auto& c : cases) {
    // ErrorText gives '<no error>' for a success, so the empty string that marks a valid row is
    // swapped for it before comparing.
    EXPECT_EQ(testing::ErrorText(priority_report(review, c.rules, c.limit)),
              c.error.empty() ? "<no error>" : c.error)
        << model::to_compact(c.rules) << " limit " << c.limit;
  }
}

}  // namespace
}  // namespace tallyport::engine
