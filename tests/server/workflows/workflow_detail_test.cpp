#include "server/workflows/workflow_detail.h"

#include <functional>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "server/workflows/decision_approvals.h"
#include "server/workflows/indicator_review.h"
#include "server/workflows/publication_gate.h"
#include "server/workflows/revision_save.h"
#include "server/workflows/run_preparation.h"
#include "server/workflows/team_workflow_fixture.h"
#include "workflow/candidate.h"
#include "workflow/timestamps.h"

namespace tallyport::server {
namespace {

namespace json = base::json;
using model::DecisionState;
using testing::decide;
using testing::indicator_ids;
using testing::prepared_run;
using testing::TeamWorkflowTest;

json::Value parsed(const std::string& text) {
  json::JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) throw std::runtime_error("detail is not JSON");
  return std::move(*value);
}

class WorkflowDetailIntegrationTest : public TeamWorkflowTest {
 protected:
  std::string detail_text(const SharedWorkflow& workflow) {
    auto detail = workflow_detail(db(), workflow, clock_);
    if (!detail) return detail.error().body();
    return detail->text();
  }

  // The prepared run with every indicator kept by Rita, saved.
  SharedWorkflow kept_workflow(WorkflowMemo* memo = nullptr) {
    SharedWorkflow workflow = load("wf", memo);
    workflow.replace_run(prepared_run());
    decide(workflow, indicator_ids(*workflow.run()), DecisionState::keep, "confirmed", rita_);
    save(workflow, rita_, api::AuditAction::review_decide);
    return workflow;
  }
};

TEST_F(WorkflowDetailIntegrationTest, NewWorkflowHasEveryKeyAndNoRun) {
  EXPECT_EQ(detail_text(load()),
            R"({"candidate_digest":null,"config":)" +
                json::to_compact(model::to_json_value(config_)) +
                R"(,"config_stale":false,"decision_actors":{},"decision_approvals":{},)"
                R"("expected_digest":null,"gate":null,"latest_release":null,)"
                R"("publication_request":null,"reanalysis_required":false,"revision":1,)"
                R"("run":null})");
}

TEST_F(WorkflowDetailIntegrationTest, PreparedRunAndItsStaleStates) {
  SharedWorkflow workflow = kept_workflow();
  const auto ids = indicator_ids(*workflow.run());
  const std::string digest = workflow::run_digest(*workflow.run());
  json::Value detail = parsed(detail_text(workflow));
  EXPECT_EQ(detail.find("candidate_digest")->as_string(), digest);
  EXPECT_EQ(*detail.find("expected_digest"), *detail.find("candidate_digest"));
  EXPECT_EQ(*detail.find("run"), model::to_json_value(*workflow.run()));
  EXPECT_EQ(detail.find("revision")->as_u64(), 2u);
  EXPECT_TRUE(detail.find("gate")->find("passed")->as_bool());
  EXPECT_EQ(detail.find("decision_actors")->as_object().size(), 4u);
  EXPECT_EQ(detail.find("release"), nullptr);

  // A changed configuration keeps the digest, blocks the gate and hides approvals.
  SharedWorkflow changed = workflow;
  changed.config.policy.ttl_days = 7;
  detail = parsed(detail_text(changed));
  EXPECT_TRUE(detail.find("config_stale")->as_bool());
  EXPECT_FALSE(detail.find("reanalysis_required")->as_bool());
  EXPECT_EQ(detail.find("candidate_digest")->as_string(), digest);
  EXPECT_EQ(detail.find("gate")->find("blockers")->as_array().at(0).find("code")->as_string(),
            "configuration_changed");

  // A run of another analysis whose configuration also changed.
  changed.edit_run().review.engine_version = "0.5.3";
  detail = parsed(detail_text(changed));
  EXPECT_TRUE(detail.find("config_stale")->as_bool());
  EXPECT_TRUE(detail.find("reanalysis_required")->as_bool());
  EXPECT_TRUE(detail.find("candidate_digest")->is_null());
  EXPECT_TRUE(detail.find("expected_digest")->is_null());
  EXPECT_EQ(detail.find("gate")->find("blockers")->as_array().size(), 1u);
  EXPECT_TRUE(detail.find("decision_approvals")->as_object().empty());
}

// What the memo remembers never changes an answer: details built through it, across reads and
// a write, are those built from nothing, and the gate still reads the clock.
TEST_F(WorkflowDetailIntegrationTest, RememberedFactsGiveTheAnswersOfFreshOnes) {
  WorkflowMemo memo;
  {
    SharedWorkflow workflow = kept_workflow(&memo);
    const std::string fresh = detail_text(load());
    EXPECT_EQ(detail_text(workflow), fresh);
    memo.keep("wf", workflow.hand_over());
  }
  SharedWorkflow warm = load("wf", &memo);
  const std::string before = detail_text(warm);
  EXPECT_EQ(before, detail_text(load()));
  decide(warm, {indicator_ids(*warm.run())[0]}, DecisionState::exclude, "noise", rob_);
  save(warm, rob_, api::AuditAction::review_decide);
  EXPECT_EQ(detail_text(warm), detail_text(load()));
  memo.keep("wf", warm.hand_over());

  clock_.set(base::Timestamp{testing::kPreparedSeconds + 31 * 86'400, 0});
  SharedWorkflow later = load("wf", &memo);
  const std::string expired = detail_text(later);
  EXPECT_EQ(expired, detail_text(load()));
  EXPECT_NE(expired.find("expired_now"), std::string::npos);
}

// A preparation, decisions and renewals made through the memo, which carries what it knows of
// the run's evidence across them and skips the states they pass through, answer as a record
// loaded afresh does; so does a decision the engine refuses, which saves nothing.
TEST_F(WorkflowDetailIntegrationTest, ReviewsThroughTheMemoAnswerAsFreshRecordsDo) {
  WorkflowMemo memo;
  std::vector<std::string> ids;
  {
    SharedWorkflow workflow = kept_workflow(&memo);
    ids = indicator_ids(*workflow.run());
    (void)detail_text(workflow);
    memo.keep("wf", workflow.hand_over());
  }
  WorkflowContext ctx{db(), clock_, tallyport::testing::test_executor(), &memo};
  // A preparation takes the analysis it assembled the run from as the one that reproduces it.
  api::PrepareRequest preparation;
  preparation.expected_revision = 2;
  for (auto& input : workflow::testing::snapshots()) {
    api::SourcePayload payload;
    payload.name = input.name;
    payload.content = std::string(input.content);
    payload.format = input.format;
    preparation.inputs.push_back(std::move(payload));
  }
  auto prepared = prepare_workflow(ctx, rita_, "wf", preparation);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().body();
  EXPECT_EQ(prepared->text(), detail_text(load()));
  {
    // Keep every indicator again, as Rita: the decisions carried over need no new review.
    SharedWorkflow workflow = load("wf", &memo);
    decide(workflow, ids, DecisionState::keep, "confirmed", rita_);
    save(workflow, rita_, api::AuditAction::review_decide);
    memo.keep("wf", workflow.hand_over());
  }
  api::DecisionRequest decision;
  decision.expected_revision = 4;
  decision.ids = {ids[0], ids[1]};
  decision.state = DecisionState::exclude;
  decision.reason = "noise";
  auto decided = decide_indicators(ctx, rob_, "wf", decision);
  ASSERT_TRUE(decided.has_value()) << decided.error().body();
  EXPECT_EQ(decided->text(), detail_text(load()));

  clock_.set(base::Timestamp{testing::kPreparedSeconds + 7200, 0});
  api::RenewRequest renewal;
  renewal.expected_revision = 5;
  renewal.ids = {ids[2]};
  renewal.reason = "still active";
  auto renewed = renew_indicators(ctx, rita_, "wf", renewal);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().body();
  EXPECT_EQ(renewed->text(), detail_text(load()));

  decision.expected_revision = 6;
  decision.ids = {"no-such-indicator"};
  EXPECT_FALSE(decide_indicators(ctx, rob_, "wf", decision).has_value());
  SharedWorkflow after = load("wf", &memo);
  EXPECT_EQ(after.revision, 6);
  EXPECT_EQ(detail_text(after), detail_text(load()));
}

// The gate's text is remembered with the facts of its run. One record, changed step by step
// and asked for its detail after each step, gives the detail of a record loaded afresh with the
// same changes: the time moving across an expiry and back, the configuration changed and
// restored, an attribution removed.
TEST_F(WorkflowDetailIntegrationTest, ARememberedGateFollowsTheTimeTheConfigurationAndTheActors) {
  SharedWorkflow workflow = kept_workflow();
  const auto ids = indicator_ids(*workflow.run());
  auto expiry = workflow::parse_rfc3339(workflow.run()->lifecycle.at(ids[0]).valid_until);
  ASSERT_OK(expiry);
  const std::int64_t hour_after = testing::kPreparedSeconds + 3600;

  using Change = std::function<void(SharedWorkflow&)>;
  const Change unchanged = [](SharedWorkflow&) {};
  struct Step {
    const char* what;
    std::int64_t seconds;
    std::uint32_t nanos;
    Change change;
    std::vector<std::string> present;  // blocker codes in the answer
    std::vector<std::string> absent;
  };
  const std::vector<Step> steps = {
      {"an hour after preparation", hour_after, 0, unchanged, {}, {"expired_now"}},
      {"a nanosecond before the expiry",
       expiry->seconds - 1,
       999'999'999,
       unchanged,
       {},
       {"expired_now"}},
      {"at the expiry", expiry->seconds, expiry->nanos, unchanged, {"expired_now"}, {}},
      {"back before it", hour_after, 0, unchanged, {}, {"expired_now"}},
      {"the configuration changed",
       hour_after,
       0,
       [](SharedWorkflow& w) { w.config.policy.ttl_days = 7; },
       {"configuration_changed"},
       {}},
      {"an attribution removed",
       hour_after,
       0,
       [&](SharedWorkflow& w) { w.decision_actors.erase(ids[0]); },
       {"configuration_changed", "unattributed_decision"},
       {}},
      {"the configuration restored",
       hour_after,
       0,
       [&](SharedWorkflow& w) { w.config = config_; },
       {"unattributed_decision"},
       {"configuration_changed"}},
      {"past the expiry again",
       expiry->seconds + 1,
       0,
       unchanged,
       {"unattributed_decision", "expired_now"},
       {}},
  };
  std::vector<Change> so_far;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock_.set(base::Timestamp{step.seconds, step.nanos});
    step.change(workflow);
    so_far.push_back(step.change);
    SharedWorkflow fresh = load();
    for (const Change& change : so_far) change(fresh);
    const std::string answer = detail_text(workflow);
    EXPECT_EQ(answer, detail_text(fresh));
    for (const auto& code : step.present) {
      EXPECT_NE(answer.find("\"code\":\"" + code + "\""), std::string::npos) << code;
    }
    for (const auto& code : step.absent) {
      EXPECT_EQ(answer.find("\"code\":\"" + code + "\""), std::string::npos) << code;
    }
  }
  // Asked again with nothing changed, the remembered text itself is the answer.
  auto first = publication_gate_text(workflow, clock_);
  auto again = publication_gate_text(workflow, clock_);
  ASSERT_TRUE(first.has_value() && again.has_value());
  EXPECT_EQ(first->get(), again->get());
}

// The memo's bound counts everything a detail leaves in the facts, the decisions' fingerprints
// with the texts, and facts stripped of them to keep within it still give the fresh detail.
TEST_F(WorkflowDetailIntegrationTest, TheMemoCountsWhatADetailLeavesAndMayDropIt) {
  SharedWorkflow workflow = kept_workflow();
  const std::string fresh = detail_text(load());
  EXPECT_EQ(detail_text(workflow), fresh);
  auto fingerprints = decision_fingerprints(workflow);
  ASSERT_TRUE(fingerprints.has_value());
  ASSERT_FALSE((*fingerprints)->empty());
  std::size_t held = workflow.run_pieces()->size(RunTextForm::compact) +
                     workflow.run_pieces()->size(RunTextForm::value);
  for (const auto& [id, fingerprint] : **fingerprints) {
    held += id.size() + fingerprint.decision_hash.size() + fingerprint.author_id.size();
  }
  EXPECT_GE(workflow.facts().text_bytes(), held);
  workflow.facts().drop_texts();
  EXPECT_EQ(workflow.facts().text_bytes(), 0u);
  EXPECT_EQ(detail_text(workflow), fresh);
}

// A run long enough that its lists, digests, fingerprints and gate are worked out in blocks on
// several threads gives the detail of working them out on the caller's thread alone: attributed
// and unattributed decisions, approvals, and kept indicators past their expiry.
TEST_F(WorkflowDetailIntegrationTest, ManyThreadsGiveTheDetailOfOne) {
  std::string notes;
  for (int i = 0; i < 3000; ++i) notes += "host" + std::to_string(i) + ".threads-example.net\n";
  {
    SharedWorkflow workflow = load();
    workflow.replace_run(prepared_run(config_, workflow::testing::snapshots(notes)));
    const auto ids = indicator_ids(*workflow.run());
    ASSERT_GT(ids.size(), 3000u);
    const std::vector<std::string> kept(ids.begin(), ids.begin() + 2000);
    const std::vector<std::string> excluded(ids.begin() + 2000, ids.begin() + 2600);
    const std::vector<std::string> unattributed(ids.begin() + 2600, ids.begin() + 2700);
    decide(workflow, kept, DecisionState::keep, "confirmed", rita_);
    decide(workflow, excluded, DecisionState::exclude, "noise", rob_);
    decide(workflow, unattributed, DecisionState::keep, "imported", std::nullopt);
    save(workflow, rita_, api::AuditAction::review_decide);
    auto fingerprints = decision_fingerprints(workflow);
    ASSERT_TRUE(fingerprints.has_value());
    ASSERT_EQ((*fingerprints)->size(), 2600u);
    for (std::size_t i = 0; i < 2600; i += 7) {
      const DecisionFingerprint& fingerprint = (*fingerprints)->at(ids[i]);
      ASSERT_TRUE(record_decision_approval(db(), "wf", ids[i], fingerprint.decision_hash,
                                           fingerprint.author_id, pia_, clock_)
                      .has_value());
    }
  }
  base::Executor many(4);
  base::Executor alone(0);
  const auto detail_on = [&](base::Executor& executor) {
    auto loaded = load_shared_workflow(db(), "wf", executor);
    if (!loaded) return loaded.error().body();
    return detail_text(*loaded);
  };
  const std::string answer = detail_on(alone);
  EXPECT_NE(answer.find("\"code\":\"unattributed_decision\""), std::string::npos);
  EXPECT_NE(answer.find("\"verifier_id\":\"u-pia\""), std::string::npos);
  EXPECT_EQ(detail_on(many), answer);
  clock_.set(base::Timestamp{testing::kPreparedSeconds + 400 * 86'400, 0});
  const std::string expired = detail_on(alone);
  EXPECT_NE(expired.find("\"code\":\"expired_now\""), std::string::npos);
  EXPECT_EQ(detail_on(many), expired);
}

}  // namespace
}  // namespace tallyport::server
