/*
 * Covers two operations on pairs of reviews: comparing them, and carrying decisions from one to
 * the other. Reviews are built by the fake engine from short texts, so the source ids, the words
 * in a source and the profile decide whether two indicators have the same evidence. Comparison
 * sorts identifiers into lists and tracks decision changes separately. Reuse edits the target in
 * place, so its tests also check what must stay as it was, above all after an error.
 */
#include "service/review_comparison.h"

#include <algorithm>

#include "service/store_test_fixtures.h"
#include "support/test_support.h"

namespace tallyport::service {
namespace {

using model::DecisionState;
using model::Review;
using tallyport::testing::ErrorText;
using testing::analysed;
using testing::decide;
using testing::indicator;

// Derives the identifier from kind and value alone, so the same domain has the same id in both
// reviews and can be matched between them.
std::string id_of(std::string_view value) {
  return model::indicator_identity(model::IndicatorKind::domain, value);
}

// The lists in a diff are ordered by identifier, not by domain name, so expected ids have to be
// sorted after they are derived.
std::vector<std::string> ids(std::initializer_list<std::string_view> values) {
  std::vector<std::string> out;
  for (auto v : values) out.push_back(id_of(v));
  std::ranges::sort(out);
  return out;
}

class ReviewComparisonTest : public ::testing::Test {
 protected:
  // context_ is built from the two members above it and must stay below them, because members are
  // initialised in declaration order. It sees later changes to clock_, on which the reuse test
  // relies.
  testing::FakeEngine engine_;
  base::FixedClock clock_{base::Timestamp{1'740'000'000, 0}};
  StoreContext context_{engine_, clock_};
};

TEST_F(ReviewComparisonTest, AReviewComparedWithItselfIsUnchanged) {
  const Review r = analysed(engine_, "r1", "a.example b.example c.example");
  auto diff = compare_reviews(r, r, context_);
  ASSERT_OK(diff);
  // Only the list of unchanged indicators is filled, and the profile flag is false.
  EXPECT_EQ(*diff, (model::ReviewDiff{
                       {}, {}, {}, ids({"a.example", "b.example", "c.example"}), {}, false}));
}

TEST_F(ReviewComparisonTest, SortsIdentifiersIntoTheirLists) {
  // Both see s1 alike; moved.example is seen in another source the second time.
  const auto common = testing::source("s1", "report.txt", "kept.example same.example");
  Review first = analysed(engine_, "r1",
                          {common, testing::source("s2", "old.txt", "gone.example moved.example")});
  Review second = analysed(engine_, "r2",
                           {common, testing::source("s3", "new.txt", "moved.example new.example")});
  decide(first, "kept.example", DecisionState::keep, "seen");
  decide(second, "kept.example", DecisionState::keep, "seen ");  // a trailing space counts
  decide(first, "same.example", DecisionState::exclude, "noise");
  decide(second, "same.example", DecisionState::exclude, "noise");
  indicator(second, "same.example").decision.inherited_from = "r1";  // not compared
  // The decisions on moved.example agree, so it counts as changed for its source alone and must
  // not show up in decisions_changed.
  decide(first, "moved.example", DecisionState::exclude);
  decide(second, "moved.example", DecisionState::exclude);

  auto diff = compare_reviews(first, second, context_);
  ASSERT_OK(diff);
  EXPECT_EQ(diff->added, ids({"new.example"}));
  EXPECT_EQ(diff->removed, ids({"gone.example"}));
  EXPECT_EQ(diff->changed, ids({"moved.example"}));
  EXPECT_EQ(diff->unchanged, ids({"kept.example", "same.example"}));
  // kept.example is in this list and in unchanged as well: evidence and decision are judged
  // independently, so one indicator can be in both.
  EXPECT_EQ(diff->decisions_changed, ids({"kept.example"}));
  EXPECT_FALSE(diff->profile_changed);
}

TEST_F(ReviewComparisonTest, AnotherProfileChangesEveryCommonIndicator) {
  model::Profile other;
  // A different name is enough to make it another profile. Texts and sources are equal, so the
  // profile alone moves both indicators from unchanged to changed.
  other.name = "Other";
  const Review first = analysed(engine_, "r1", "a.example b.example");
  const Review second = analysed(engine_, "r2", "a.example b.example", other);
  auto diff = compare_reviews(first, second, context_);
  ASSERT_OK(diff);
  EXPECT_EQ(diff->changed, ids({"a.example", "b.example"}));
  EXPECT_TRUE(diff->unchanged.empty());
  EXPECT_TRUE(diff->profile_changed);
}

TEST_F(ReviewComparisonTest, BothReviewsAreValidatedInOrder) {
  // Each review is broken in its own way, so the message tells which one was checked first.
  // Swapping the arguments must swap the message.
  Review bad_first = analysed(engine_, "r1", "a.example");
  bad_first.id = "bad id";
  Review bad_second = analysed(engine_, "r2", "a.example");
  // The text no longer matches what was analysed, which validation reports as a changed source.
  bad_second.sources[0].content = "changed";
  EXPECT_EQ(ErrorText(compare_reviews(bad_first, bad_second, context_)), "Invalid document ID");
  EXPECT_EQ(ErrorText(compare_reviews(bad_second, bad_first, context_)),
            "Source report.txt changed since its review; rescan it");
}

TEST_F(ReviewComparisonTest, ReuseCarriesDecisionsOnlyOntoPendingIndicatorsWithSameEvidence) {
  const auto common = testing::source("s1", "report.txt",
                                      "keep.example drop.example pending.example decided.example");
  Review source =
      analysed(engine_, "from", {common, testing::source("s2", "old.txt", "moved.example")});
  decide(source, "keep.example", DecisionState::keep, "known bad");
  // An exclusion without a reason is still carried over.
  decide(source, "drop.example", DecisionState::exclude, "");
  decide(source, "decided.example", DecisionState::keep, "known bad");
  decide(source, "moved.example", DecisionState::keep, "known bad");
  Review target =
      analysed(engine_, "to",
               {common, testing::source("s3", "new.txt", "fresh.example elsewhere moved.example")});
  // The target's own decision contradicts the source's, so overwriting it would be noticed.
  decide(target, "decided.example", DecisionState::exclude, "mine");
  const model::ReviewDecision own = indicator(target, "decided.example").decision;

  // Sixty seconds after the fixture's start time, which is 21:21:00 UTC in the check below.
  // updated_at must therefore be the time of the reuse.
  clock_.set({1'740'000'060, 0});
  auto result = reuse_decisions(source, target, context_);
  ASSERT_OK(result);
  // keep and drop applied; pending, fresh, elsewhere and moved (other source) stay pending.
  EXPECT_EQ(*result, (model::DecisionReuseResult{2, 4, 1}));
  // Every indicator of the target falls into exactly one count: 2 + 4 + 1 makes the seven in its
  // two sources.
  EXPECT_EQ(result->applied + result->needs_review + result->untouched, target.indicators.size());

  const auto& kept = indicator(target, "keep.example");
  EXPECT_EQ(kept.decision.state, DecisionState::keep);
  EXPECT_EQ(kept.decision.reason, "known bad");
  EXPECT_EQ(kept.decision.updated_at, "2025-02-19T21:21:00+00:00");
  EXPECT_EQ(kept.decision.inherited_from, "from");
  // The fingerprint is computed from the target's indicator and profile hash, which binds the
  // inherited decision to the evidence it now stands on.
  EXPECT_EQ(kept.decision.context_fingerprint,
            model::indicator_evidence_digest(kept, target.profile_hash));
  EXPECT_EQ(indicator(target, "drop.example").decision.state, DecisionState::exclude);
  EXPECT_EQ(indicator(target, "decided.example").decision, own);
  for (auto value : {"pending.example", "fresh.example", "elsewhere", "moved.example"}) {
    EXPECT_EQ(indicator(target, value).decision.state, DecisionState::needs_review) << value;
  }
}

TEST_F(ReviewComparisonTest, ReuseAcrossProfilesOrIntoDecidedReviewsAppliesNothing) {
  model::Profile other;
  other.name = "Other";
  Review source = analysed(engine_, "from", "a.example b.example");
  decide(source, "a.example", DecisionState::keep, "r");
  decide(source, "b.example", DecisionState::exclude);
  Review target = analysed(engine_, "to", "a.example b.example", other);
  auto across = reuse_decisions(source, target, context_);
  ASSERT_OK(across);
  // Values and sources match, but under another profile neither decision applies, so both
  // indicators still need review.
  EXPECT_EQ(*across, (model::DecisionReuseResult{0, 2, 0}));

  Review decided = analysed(engine_, "to", "a.example b.example");
  // Both decisions are the opposite of the source's. The result must count two as untouched, and
  // the comparison with before shows that nothing was replaced.
  decide(decided, "a.example", DecisionState::exclude);
  decide(decided, "b.example", DecisionState::keep, "r");
  const Review before = decided;
  auto none = reuse_decisions(source, decided, context_);
  ASSERT_OK(none);
  EXPECT_EQ(*none, (model::DecisionReuseResult{0, 0, 2}));
  EXPECT_EQ(decided, before);
}

// A reuse that stops on an indicator needing a reason leaves the whole target as it was, also
// the decisions applied before the stop.
TEST_F(ReviewComparisonTest, ReuseThatStopsLeavesTheTargetUnchanged) {
  Review source = analysed(engine_, "from", "a.example warn.example");
  decide(source, "a.example", DecisionState::keep, "r");
  // A space and a tab do not count as a reason. The source can hold this decision, but reuse
  // refuses to carry it over while the profile asks for reasons on warnings.
  decide(source, "warn.example", DecisionState::keep, " \t");
  Review target = analysed(engine_, "to", "a.example warn.example");
  const Review before = target;
  EXPECT_EQ(ErrorText(reuse_decisions(source, target, context_)),
            "warn.example has review warnings. Add a reason before keeping it.");
  EXPECT_EQ(target, before);

  // Without the profile's requirement the blank reason is carried over.
  model::Profile lenient;
  lenient.require_reason_for_warnings = false;
  Review lenient_source = analysed(engine_, "from", "a.example warn.example", lenient);
  decide(lenient_source, "warn.example", DecisionState::keep, " \t");
  Review lenient_target = analysed(engine_, "to", "a.example warn.example", lenient);
  auto result = reuse_decisions(lenient_source, lenient_target, context_);
  ASSERT_OK(result);
  // a.example was left undecided in the source, so just warn.example is applied.
  EXPECT_EQ(result->applied, 1u);
  EXPECT_EQ(indicator(lenient_target, "warn.example").decision.reason, " \t");
}

TEST_F(ReviewComparisonTest, ReuseValidatesBothReviewsFirst) {
  Review source = analysed(engine_, "from", "a.example");
  decide(source, "a.example", DecisionState::keep, "r");
  Review target = analysed(engine_, "to", "a.example");
  // Editing the profile after the analysis makes the target invalid. The source is valid and has a
  // decision that would otherwise apply, so the unchanged target shows that validation comes
  // first.
  target.profile.name = "Edited";
  const Review before = target;
  EXPECT_EQ(ErrorText(reuse_decisions(source, target, context_)),
            "The review profile was changed. Rescan its sources to review under the new profile.");
  EXPECT_EQ(target, before);
}

}  // namespace
}  // namespace tallyport::service
