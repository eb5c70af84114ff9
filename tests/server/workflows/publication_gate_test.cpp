/*
 * Runs publication_gate on workflows built in memory and compares the blockers it answers with the
 * expected ones. The table cases share one prepared run: each builds its own SharedWorkflow,
 * decides all four indicators, applies its edit and asks the gate at a fixed time. The later tests
 * cover a workflow without a run, runs whose analysis does not hold, where one reanalysis blocker
 * stands alone, and the message publication_blocked builds from a gate's blockers.
 */
#include "server/workflows/publication_gate.h"

#include <functional>

#include "server/workflows/team_workflow_fixture.h"
#include "support/test_support.h"
#include "workflow/validation.h"

namespace tallyport::server {
namespace {

using model::DecisionState;
using testing::TeamWorkflowTest;

const api::User kRita = testing::member("u-rita", "Rita", api::TeamRole::reviewer);
// The fixture run's lifecycles end 30 days after its preparation at 08:00.
constexpr std::int64_t kValidUntil = testing::kPreparedSeconds + 30 * 86'400;

// Renders the blockers in the gate's own order, so one string comparison checks codes, indicators
// and order together. A blocker for the second indicator reads "expired_now@1 "; one without an
// indicator is its code alone.
std::string codes(const workflow::PublicationGate& gate, const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& blocker : gate.blockers) {
    out += blocker.code;
    if (blocker.indicator_id) {
      // An id that is not in the list gives the list's size, here "@4", which no expected text
      // contains.
      const auto at = std::find(ids.begin(), ids.end(), *blocker.indicator_id);
      out += "@" + std::to_string(at - ids.begin());
    }
    out += ' ';
  }
  return out + (gate.passed ? "passed" : "blocked");
}

TEST(PublicationGateTest, ServerBlockersFollowTheEnginesInOrder) {
  const workflow::WorkflowRun prepared = testing::prepared_run();
  const std::vector<std::string> ids = testing::indicator_ids(prepared);
  ASSERT_EQ(ids.size(), 4u);
  using Edit = std::function<void(SharedWorkflow&)>;
  // Every case starts from indicator 0 excluded and 1 to 3 kept, all decided by Rita.
  const struct {
    const char* name;
    Edit edit;
    // Seconds on the fixed clock. The end of a lifecycle is exclusive: kValidUntil - 1 still
    // passes, while kValidUntil gives expired_now for the three kept indicators and nothing for
    // the excluded one.
    std::int64_t now;
    const char* expected;
  } cases[] = {
      {"all current", [](SharedWorkflow&) {}, kValidUntil - 1, "passed"},
      {"valid until now", [](SharedWorkflow&) {}, kValidUntil,
       "expired_now@1 expired_now@2 expired_now@3 blocked"},
      {"engine, configuration, then per indicator",
       [&](SharedWorkflow& w) {
         testing::decide(w, {ids[0]}, DecisionState::needs_review, "", std::nullopt);
         // Takes away the actor but leaves the keep decision, so indicator 2 gets two blockers,
         // the missing attribution ahead of the expiry.
         w.decision_actors.erase(ids[2]);
         // Changes the live configuration but not the copy inside the run; that difference is what
         // configuration_changed reports.
         w.config.name = "Daily feeD";
       },
       kValidUntil + 60,
       "pending_review@0 configuration_changed expired_now@1 unattributed_decision@2 "
       "expired_now@2 expired_now@3 blocked"},
      {"excluded and unattributed",
       [&](SharedWorkflow& w) {
         // Excluded indicators still need an actor, yet none is reported as expired although the
         // clock is past their end.
         testing::decide(w, {ids[1], ids[2], ids[3]}, DecisionState::exclude, "", std::nullopt);
         // Nothing is kept here, so an empty release has to be allowed. Both copies of the policy
         // change together, or configuration_changed would join the expected blockers.
         w.config.policy.allow_empty = true;
         w.edit_run().workflow.policy.allow_empty = true;
       },
       kValidUntil + 60,
       "unattributed_decision@1 unattributed_decision@2 unattributed_decision@3 blocked"},
      {"ended at its preparation",
       [&](SharedWorkflow& w) {
         testing::decide(w, {ids[2], ids[3]}, DecisionState::exclude, "", kRita);
         workflow::Lifecycle& lifecycle = w.edit_run().lifecycle.at(ids[1]);
         // The start moves back too, so that it still precedes the new end. An indicator that had
         // already ended at preparation is not expired_now; it merely leaves the release with
         // nothing in it.
         lifecycle.created_at = lifecycle.modified_at = lifecycle.valid_from =
             "2025-02-01T08:00:00.000Z";
         lifecycle.valid_until = testing::kPreparedAt;
       },
       kValidUntil + 60, "empty_release blocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedWorkflow workflow(tallyport::testing::test_executor(),
                            workflow::testing::two_source_config(), prepared, 2, {});
    testing::decide(workflow, {ids[0]}, DecisionState::exclude, "", kRita);
    testing::decide(workflow, {ids[1], ids[2], ids[3]}, DecisionState::keep, "confirmed", kRita);
    // Runs after the shared decisions, so an edit can override them.
    c.edit(workflow);
    const base::FixedClock clock(base::Timestamp{c.now, 0});
    auto gate = publication_gate(workflow, clock);
    ASSERT_TRUE(gate.has_value()) << gate.error().body();
    // The outer value tells success from an error, the inner one whether there is a run to judge.
    ASSERT_TRUE(gate->has_value());
    EXPECT_EQ(codes(**gate, ids), c.expected);
  }
}

TEST(PublicationGateTest, NoRunOtherAnalysisAndFailedEvaluation) {
  const base::FixedClock clock(base::Timestamp{kValidUntil, 0});
  const SharedWorkflow unprepared(tallyport::testing::test_executor(),
                                  workflow::testing::two_source_config(), std::nullopt, 1, {});
  auto none = publication_gate(unprepared, clock);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  workflow::WorkflowRun older = testing::prepared_run();
  older.review.engine_version = "0.5.3";
  // Set directly, without an actor. Of four indicators three remain pending, and kept stays 0
  // despite this decision.
  older.review.indicators[0].decision.state = DecisionState::keep;
  const SharedWorkflow old_analysis(tallyport::testing::test_executor(),
                                    workflow::testing::two_source_config(), older, 1, {});
  auto gate = publication_gate(old_analysis, clock);
  ASSERT_TRUE(gate.has_value() && gate->has_value());
  EXPECT_EQ(model::to_value_compact(**gate),
            R"({"blockers":[{"code":"reanalysis_required","indicator_id":null,"message":"This )"
            R"(saved run uses a different workflow analysis version. Prepare complete source )"
            R"(snapshots to reanalyze it; previous decisions remain available for reference and )"
            R"(require a new review."}],"expired":0,"kept":0,"passed":false,"pending":3,)"
            R"("removals":0})");

  // A run whose saved evidence this engine's analysis does not give again (one prepared by a
  // build that read its sources otherwise) is prepared again as one of another analysis is,
  // and its blocker says why.
  workflow::WorkflowRun edited = testing::prepared_run();
  edited.review.indicators[0].observations[0].raw = "edited";
  edited.review.indicators[0].decision.state = DecisionState::keep;
  const SharedWorkflow read_otherwise(tallyport::testing::test_executor(),
                                      workflow::testing::two_source_config(), edited, 1, {});
  // Confirms the premise first: the altered observation fails the analysis check as a reading
  // difference, not for some other reason.
  EXPECT_TRUE(workflow::is_reading_difference(
      workflow::check_run_analysis(edited, tallyport::testing::test_executor()).error()));
  auto again = publication_gate(read_otherwise, clock);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(model::to_value_compact(**again),
            R"({"blockers":[{"code":"reanalysis_required","indicator_id":null,"message":"This )"
            R"(saved run was prepared by an engine that read its sources otherwise. Prepare )"
            R"(complete source snapshots to reanalyze it; decisions whose evidence is unchanged )"
            R"(carry over, and the others require a new review."}],"expired":0,"kept":0,)"
            R"("passed":false,"pending":3,"removals":0})");
}

TEST(PublicationGateTest, BlockedMessageHoldsTheFirstFiveBlockers) {
  workflow::PublicationGate gate;
  // Seven blockers, two more than the message takes; the shorter gate below shows that no
  // separator trails.
  for (int i = 1; i <= 7; ++i) gate.blockers.push_back({"c", "m" + std::to_string(i), {}});
  EXPECT_EQ(publication_blocked(gate), api::ApiError(409, "publication_blocked", "m1 m2 m3 m4 m5"));
  gate.blockers.resize(2);
  EXPECT_EQ(publication_blocked(gate).message, "m1 m2");
}

}  // namespace
}  // namespace tallyport::server
