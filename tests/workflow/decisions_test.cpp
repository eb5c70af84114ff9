/*
 * Covers what can be done to a prepared workflow run: deciding on indicators, renewing their
 * validity, selecting them by id or value, and turning the run into a local review. Most tests
 * prepare a run from the two-source fixture, call one function and check either the changed fields
 * or the exact error text. A refused call is compared with a copy taken beforehand, because each
 * request must succeed whole or change nothing. Time comes from the run's as_of or from a fixed
 * clock, so expected dates are literals.
 */
#include "workflow/decisions.h"

#include <gtest/gtest.h>

#include "model/review.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/fingerprints.h"
#include "workflow/preparation.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::workflow {
namespace {

using model::DecisionState;
using model::IndicatorKind;
using testing::indicator_id;

// Ids are computed from kind and value, so a test can name an indicator without searching the run
// for it.
const std::string kC2 = indicator_id(IndicatorKind::domain, "c2.badcorp.net");
const std::string kHash = indicator_id(IndicatorKind::md5, "44d88612fea8a8f36de82e1278abb02f");

// Prepares a run with no previous run and no baseline. It uses EXPECT and returns an empty run on
// failure, because the ASSERT macros need a function that returns void.
WorkflowRun first_run(WorkflowConfig config = testing::two_source_config()) {
  auto run = prepare_workflow_run(config, testing::snapshots(), nullptr, nullptr,
                                  "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  EXPECT_TRUE(run.has_value()) << run.error().to_string();
  if (!run) return WorkflowRun{};
  return std::move(*run);
}

// The reference points into the run, so it must not outlive the run or a change to its indicator
// list. An unknown id fails the test but still yields a valid reference, to a static empty
// indicator.
const model::Indicator& find(const WorkflowRun& run, const std::string& id) {
  for (const auto& indicator : run.review.indicators) {
    if (indicator.id == id) return indicator;
  }
  static const model::Indicator none;
  ADD_FAILURE() << "no indicator " << id;
  return none;
}

// A selection looked up on the executor's threads over a run large enough to be split decides
// exactly the indicators it names, however often an id is named, and refuses an absent id.
TEST(DecisionsTest, LargeSelectionsDecideExactlyWhatTheyName) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::address_snapshots(3000), nullptr,
                           nullptr, "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  // Refers to the prepared run, not to the copies changed below, so the ids and their order stay
  // fixed throughout the test.
  const auto& indicators = prepared->review.indicators;
  ASSERT_EQ(indicators.size(), 3000u);
  std::vector<std::string> every_third;
  // Picks indexes 0, 3, 6 up to 2997, which is 1000 ids.
  for (std::size_t i = 0; i < indicators.size(); i += 3) every_third.push_back(indicators[i].id);
  // Both 2997 (3 * 999) and 0 are already picked. The list grows to 1002 entries while the set of
  // indicators it names stays the same, so the i % 3 check below still holds.
  every_third.push_back(indicators[2997].id);
  every_third.push_back(indicators[0].id);

  WorkflowRun run = *prepared;
  ASSERT_OK(apply_workflow_decisions(run, every_third, DecisionState::exclude, "noise",
                                     tallyport::testing::test_executor()));
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    EXPECT_EQ(run.review.indicators[i].decision.state,
              i % 3 == 0 ? DecisionState::exclude : DecisionState::needs_review)
        << i;
  }
  // The absent id goes into the middle, with 500 good ids before it and 502 after, so a lookup
  // that checks just the ends of the list, or decides as it goes, would be caught.
  std::vector<std::string> with_absent = every_third;
  with_absent.insert(with_absent.begin() + 500, std::string(64, '0'));
  // Starts again from the undecided run, since the successful call above changed the copy.
  run = *prepared;
  EXPECT_EQ(
      tallyport::testing::ErrorText(apply_workflow_decisions(
          run, with_absent, DecisionState::exclude, "noise", tallyport::testing::test_executor())),
      "Selected indicator is absent");
  // The run's time has not moved, so a renewal would be refused for extending nothing as well. The
  // absent id has to be reported first.
  EXPECT_EQ(tallyport::testing::ErrorText(
                renew_validity(run, with_absent, "why", tallyport::testing::test_executor())),
            "Selected indicator is absent");
  // One comparison covers both refusals: neither the 500 good ids ahead of the absent one nor the
  // others may have been touched.
  EXPECT_EQ(run, *prepared);
}

TEST(DecisionsTest, RefusalsLeaveTheRunUnchanged) {
  // Dropping the general reason rule lets the last case get past it and reach the separate rule
  // for indicators with warnings.
  WorkflowConfig lenient = testing::two_source_config();
  lenient.policy.require_reason_for_kept = false;
  // The second case has 8001 bytes, though trimming its leading space would leave 8000, so the
  // limit applies to the reason as given. A reason of whitespace counts as none. In the last case
  // the hash alone could be kept without a reason, but the domain has a warning, and that refuses
  // the pair.
  const struct {
    WorkflowConfig config;
    std::vector<std::string> ids;
    DecisionState state;
    std::string reason;
    const char* error;
  } cases[] = {
      {testing::two_source_config(), {}, DecisionState::keep, "r", "Select at least one indicator"},
      {testing::two_source_config(),
       {kC2},
       DecisionState::exclude,
       " " + std::string(8000, 'x'),
       "Decision reason exceeds 8,000 bytes"},
      {testing::two_source_config(),
       {kHash, "0000"},
       DecisionState::exclude,
       "r",
       "Selected indicator is absent"},
      {testing::two_source_config(),
       {kHash},
       DecisionState::keep,
       " \n\t",
       "A publication reason is required for Keep"},
      {lenient,
       {kHash, kC2},
       DecisionState::keep,
       "",
       "A reason is required to keep an indicator with warnings"},
  };
  for (const auto& c : cases) {
    // Each case prepares its own run, because the policy that decides the outcome is stored in the
    // run.
    WorkflowRun run = first_run(c.config);
    const WorkflowRun before = run;
    auto status = apply_workflow_decisions(run, c.ids, c.state, c.reason,
                                           tallyport::testing::test_executor());
    ASSERT_FALSE(status.has_value()) << c.error;
    EXPECT_EQ(status.error().to_string(), c.error);
    EXPECT_EQ(run, before) << c.error;
  }
  WorkflowRun other_version = first_run();
  // The request itself is valid, with a known id and a reason, so the version is the one thing
  // left to refuse.
  other_version.review.engine_version = "0.5.3";
  auto status = apply_workflow_decisions(other_version, {kC2}, DecisionState::keep, "r",
                                         tallyport::testing::test_executor());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().to_string(),
            "Workflow uses a different analysis version; prepare again to reanalyze and review "
            "its indicators");
}

TEST(DecisionsTest, DecisionsTakeTheRunTimeAndTheCurrentFingerprint) {
  WorkflowConfig lenient = testing::two_source_config();
  lenient.policy.require_reason_for_kept = false;
  WorkflowRun run = first_run(lenient);
  // An indicator without warnings may be kept without a reason here.
  ASSERT_OK(apply_workflow_decisions(run, {kHash, kHash}, DecisionState::keep, "",
                                     tallyport::testing::test_executor()));
  // The reason is 2 + 7996 + 2 = 8000 bytes, exactly at the limit, and is stored trimmed to 7996.
  ASSERT_OK(apply_workflow_decisions(run, {kC2}, DecisionState::exclude,
                                     "  " + std::string(7996, 'r') + "  ",
                                     tallyport::testing::test_executor()));
  // Built from the run's own sources and policy, so the expected fingerprint is worked out
  // independently of the decision call.
  const DecisionFingerprints fingerprints(run.workflow.sources,
                                          policy_context_digest(run.workflow));
  const model::Indicator& hash = find(run, kHash);
  // The id was given twice but leaves one plain decision. Its time is the run's as_of, not the
  // time of the call, and no earlier run is named as its origin.
  EXPECT_EQ(hash.decision, (model::ReviewDecision{DecisionState::keep, "", run.as_of,
                                                  *fingerprints.of(hash), std::nullopt}));
  EXPECT_EQ(find(run, kC2).decision.reason, std::string(7996, 'r'));
  // A decision repeating a carried one does not carry its provenance.
  auto next = prepare_workflow_run(lenient, testing::snapshots(), &run, nullptr,
                                   "2025-03-02T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  // Inputs and policy are the same as before, so the decision is carried over and names the run it
  // came from.
  EXPECT_EQ(find(*next, kHash).decision.inherited_from, run.id);
  ASSERT_OK(apply_workflow_decisions(*next, {kHash}, DecisionState::keep, "",
                                     tallyport::testing::test_executor()));
  EXPECT_FALSE(find(*next, kHash).decision.inherited_from.has_value());
}

TEST(DecisionsTest, RenewalNeedsALaterEvaluationTime) {
  WorkflowRun run = first_run();
  const WorkflowRun before = run;
  // The run starts with 30 days of validity, up to 31 March. Renewing at the same as_of gives the
  // same end, which the first case shows is refused. The second case adds an unknown id, and that
  // error takes precedence.
  const struct {
    std::vector<std::string> ids;
    std::string reason;
    const char* error;
  } refusals[] = {
      {{kC2},
       "extend",
       "Renewal must extend validity; refresh the workflow at a later as_of time first"},
      {{kC2, "absent"}, "extend", "Selected indicator is absent"},
      {{kC2}, " \n ", "Renewal reason must be from 1 to 8,000 bytes."},
      {{kC2}, std::string(8001, 'r'), "Renewal reason must be from 1 to 8,000 bytes."},
      {{}, "extend", "Select at least one indicator"},
  };
  for (const auto& r : refusals) {
    auto status = renew_validity(run, r.ids, r.reason, tallyport::testing::test_executor());
    ASSERT_FALSE(status.has_value()) << r.error;
    EXPECT_EQ(status.error().to_string(), r.error);
    EXPECT_EQ(run, before);
  }
  // Moves the run a day on by hand. 09:00 at +01:00 is 08:00 UTC, the form in which the lifecycle
  // times below are written.
  run.as_of = "2025-03-02T09:00:00+01:00";
  ASSERT_OK(renew_validity(run, {kC2}, " still active ", tallyport::testing::test_executor()));
  const Lifecycle& renewed = run.lifecycle.at(kC2);
  // 2 March plus 30 days is 1 April.
  EXPECT_EQ(renewed.valid_until, "2025-04-01T08:00:00.000Z");
  EXPECT_EQ(renewed.modified_at, "2025-03-02T08:00:00.000Z");
  // The entry records the renewal time, the trimmed reason and the end date that was replaced, so
  // the earlier validity can still be traced.
  EXPECT_EQ(renewed.renewals, (std::vector<Renewal>{{"2025-03-02T08:00:00.000Z", "still active",
                                                     "2025-03-31T08:00:00.000Z"}}));
  EXPECT_EQ(run.lifecycle.at(kHash), before.lifecycle.at(kHash));
  // as_of has not moved since the first renewal, so the end would again be 1 April and nothing is
  // gained.
  auto again = renew_validity(run, {kC2}, "again", tallyport::testing::test_executor());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(),
            "Renewal must extend validity; refresh the workflow at a later as_of time first");
}

TEST(DecisionsTest, SelectionByIdValueOrAll) {
  // Selection reads only the indicators, so two kinds may share a value here.
  WorkflowRun run;
  // Ids are added out of order so that the sorted results expected below cannot come from
  // insertion order.
  for (const auto& [id, value] : std::vector<std::pair<std::string, std::string>>{
           {"d1", "192.0.2.1"}, {"b2", "c2.badcorp.net"}, {"a3", "c2.badcorp.net"}}) {
    model::Indicator indicator;
    indicator.id = id;
    indicator.value = value;
    run.review.indicators.push_back(indicator);
  }
  using Ids = std::vector<std::string>;
  // Selections list the all flag, ids and values. The result is their union, sorted and without
  // repeats. The unknown id zz passes through, since the deciding and renewing calls refuse absent
  // ids themselves. An unmatched value is an error even together with all, and matching is
  // case-sensitive.
  const struct {
    service::IndicatorSelection selection;
    Ids selected;
    const char* error;
  } cases[] = {
      {{false, {}, {}}, {}, "Choose explicit --id, --value, or --all"},
      {{false, {"zz", "d1", "d1"}, {}}, {"d1", "zz"}, nullptr},
      {{false, {}, {"c2.badcorp.net"}}, {"a3", "b2"}, nullptr},
      {{false, {"d1"}, {"c2.badcorp.net", "c2.badcorp.net"}}, {"a3", "b2", "d1"}, nullptr},
      {{true, {"zz"}, {}}, {"a3", "b2", "d1", "zz"}, nullptr},
      {{true, {}, {"C2.badcorp.net"}}, {}, "No indicator has the canonical value 'C2.badcorp.net'"},
  };
  for (const auto& c : cases) {
    auto selected = select_run_indicators(run, c.selection);
    if (c.error) {
      ASSERT_FALSE(selected.has_value()) << c.error;
      EXPECT_EQ(selected.error().to_string(), c.error);
    } else {
      ASSERT_OK(selected);
      EXPECT_EQ(*selected, c.selected);
    }
  }
}

TEST(DecisionsTest, RenewalAtAGivenTimeNoEarlierThanTheRun) {
  const WorkflowRun before = first_run();
  // The run is at 08:00:00Z, so the first time is one millisecond too early. The second has no UTC
  // offset and cannot be read as an instant.
  const struct {
    std::string at;
    const char* error;
  } refusals[] = {
      {"2025-03-01T07:59:59.999Z", "Renewal time cannot precede this run"},
      {"2025-03-01T08:30", "premature end of input"},
      // The same instant is no renewal time too early, but it extends nothing.
      {"2025-03-01T09:00:00+01:00",
       "Renewal must extend validity; refresh the workflow at a later as_of time first"},
  };
  for (const auto& r : refusals) {
    WorkflowRun run = before;
    auto status =
        renew_validity_at(run, r.at, {kC2}, "extend", tallyport::testing::test_executor());
    ASSERT_FALSE(status.has_value()) << r.at;
    EXPECT_EQ(status.error().to_string(), r.error);
    // as_of is part of this comparison, so a refused renewal must not leave the run at the new
    // time.
    EXPECT_EQ(run, before) << r.at;
  }
  WorkflowRun run = before;
  ASSERT_OK(renew_validity_at(run, "2025-03-02T09:00:00+01:00", {kC2}, "still active",
                              tallyport::testing::test_executor()));
  // The run keeps the time as it was written, offset included, while the lifecycle holds it in
  // UTC.
  EXPECT_EQ(run.as_of, "2025-03-02T09:00:00+01:00");
  EXPECT_EQ(run.lifecycle.at(kC2).valid_until, "2025-04-01T08:00:00.000Z");
}

TEST(DecisionsTest, LocalReviewKeepsOnlyDecisionsThatStillFit) {
  WorkflowRun run = first_run();
  ASSERT_OK(apply_workflow_decisions(run, {kC2, kHash}, DecisionState::keep, "confirmed",
                                     tallyport::testing::test_executor()));
  // This many seconds after the epoch is 2025-06-15T15:06:40 UTC, the reset time expected below.
  base::FixedClock clock(base::Timestamp{1'750'000'000, 0});
  auto one = run_to_local_review(run, clock, tallyport::testing::test_executor());
  auto two = run_to_local_review(run, clock, tallyport::testing::test_executor());
  ASSERT_TRUE(one.has_value()) << one.error().to_string();
  ASSERT_TRUE(two.has_value());
  EXPECT_NE(one->id, run.id);
  EXPECT_NE(one->id, two->id);
  // The id is fresh for each conversion. Once it is made equal, two conversions under the same
  // clock must match in full.
  two->id = one->id;
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(one->engine_version, "workflow-analysis-1");
  for (const auto& indicator : one->indicators) {
    // Fingerprints are rewritten in the local review's own form, which depends on the profile hash
    // instead of the workflow's policy digest.
    EXPECT_EQ(indicator.decision.context_fingerprint,
              model::indicator_evidence_digest(indicator, one->profile_hash));
    EXPECT_FALSE(indicator.decision.inherited_from.has_value());
  }
  EXPECT_EQ(find(run, kC2).decision.state, DecisionState::keep);

  // Decided under another policy context: every decision is reset at the clock's time.
  run.workflow.policy.require_reason_for_kept = false;
  auto reset = run_to_local_review(run, clock, tallyport::testing::test_executor());
  ASSERT_TRUE(reset.has_value()) << reset.error().to_string();
  for (const auto& indicator : reset->indicators) {
    EXPECT_EQ(indicator.decision.state, DecisionState::needs_review);
    EXPECT_EQ(indicator.decision.reason, "");
    EXPECT_EQ(indicator.decision.updated_at, "2025-06-15T15:06:40+00:00");
  }
  run.review.engine_version = "0.5.3";
  auto refused = run_to_local_review(run, clock, tallyport::testing::test_executor());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Workflow uses a different analysis version; prepare again to reanalyze and review "
            "its indicators");
}

}  // namespace
}  // namespace tallyport::workflow
