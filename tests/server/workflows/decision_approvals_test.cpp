#include "server/workflows/decision_approvals.h"

#include <algorithm>

#include "base/digest.h"
#include "server/workflows/team_workflow_fixture.h"
#include "workflow/records/documents.h"

namespace tallyport::server {
namespace {

using model::DecisionState;
using testing::decide;
using testing::indicator_ids;
using testing::prepared_run;
using testing::TeamWorkflowTest;

model::Indicator decided_indicator(DecisionState state, std::string reason) {
  model::Indicator indicator;
  indicator.id = "abc";
  indicator.decision = {state, std::move(reason), "2025-03-01T08:00:00.000Z", "f00d", std::nullopt};
  return indicator;
}

// Keys in another order than the one written.
constexpr const char* kLifecycleJson =
    R"({"valid_until":"2025-04-01T08:00:00.000Z","stix_id":)"
    R"("indicator--00000000-0000-4000-8000-000000000001","renewals":[{"reason":"still active",)"
    R"("previous_valid_until":"2025-03-31T08:00:00.000Z","at":"2025-03-02T08:00:00.000Z"}],)"
    R"("modified_at":"2025-03-02T08:00:00.000Z","created_at":"2025-03-01T08:00:00.000Z",)"
    R"("valid_from":"2025-03-01T08:00:00.000Z"})";

// The digests were taken with sha256sum over the texts written out by hand.
TEST(DecisionFingerprintTest, TextAndDigestOfOneDecision) {
  auto lifecycle = model::from_json_bytes<workflow::Lifecycle>(kLifecycleJson);
  ASSERT_TRUE(lifecycle.has_value());
  const model::Indicator kept = decided_indicator(DecisionState::keep, "confirmed");
  const std::string text = decision_fingerprint_text(kept, "u-rita", &*lifecycle, "p0");
  EXPECT_EQ(base::sha256_hex(text),
            "f12abecd735a91613abdfd4e091ac27044ad507c370a9302c8bcfad73fe7a94c");
  EXPECT_NE(base::sha256_hex(decision_fingerprint_text(
                decided_indicator(DecisionState::keep, "confirmeD"), "u-rita", &*lifecycle, "p0")),
            base::sha256_hex(text));
  const std::string excluded = decision_fingerprint_text(
      decided_indicator(DecisionState::exclude, "confirmed"), "u-rita", nullptr, "p0");
  EXPECT_EQ(base::sha256_hex(excluded),
            "795d7f3ccc967411a7989e4a231e7a7e1a21976cd0961cdb075b05de25af3566");
}

class DecisionApprovalsIntegrationTest : public TeamWorkflowTest {
 protected:
  void SetUp() override {
    TeamWorkflowTest::SetUp();
    SharedWorkflow workflow = load();
    workflow.replace_run(prepared_run());
    ids_ = indicator_ids(*workflow.run());
    decide(workflow, {ids_[0]}, DecisionState::exclude, "", rita_);
    decide(workflow, {ids_[1], ids_[2]}, DecisionState::keep, "confirmed", rita_);
    decide(workflow, {ids_[3]}, DecisionState::keep, "confirmed", std::nullopt);
    save(workflow, rita_, "review.decide");
  }

  // Records what `verifier` confirms of the current decision of `index`.
  api::ApiResult<void> verify(const SharedWorkflow& workflow, std::size_t index,
                              const api::User& verifier) {
    auto fingerprints = decision_fingerprints(workflow);
    if (!fingerprints) return std::move(fingerprints).error();
    const DecisionFingerprint& fingerprint = (*fingerprints)->at(ids_[index]);
    return record_decision_approval(db(), "wf", ids_[index], fingerprint.decision_hash,
                                    fingerprint.author_id, verifier, clock_);
  }

  // The verifier of each indicator shown, "-" where none counts. The detail's text of the
  // approvals is the compact form of their object in every state.
  std::string shown(const SharedWorkflow& workflow) {
    auto approvals = current_decision_approvals(db(), workflow);
    if (!approvals) return approvals.error().body();
    auto text = current_decision_approvals_text(db(), workflow);
    EXPECT_TRUE(text.has_value() && *text == base::json::to_compact(*approvals));
    std::string out;
    for (const auto& id : ids_) {
      const base::json::Value* approval = approvals->find(id);
      out += approval ? approval->find("verifier_name")->as_string() : "-";
      out += ' ';
    }
    return out;
  }

  std::vector<std::string> ids_;
};

TEST_F(DecisionApprovalsIntegrationTest, ApprovalsCountWhileTheirDecisionStands) {
  SharedWorkflow workflow = load();
  auto fingerprints = decision_fingerprints(workflow);
  ASSERT_TRUE(fingerprints.has_value());
  // The unattributed decision has no fingerprint.
  EXPECT_EQ((*fingerprints)->size(), 3u);
  EXPECT_EQ((*fingerprints)->count(ids_[3]), 0u);
  EXPECT_EQ(shown(workflow), "- - - - ");

  EXPECT_EQ(verify(workflow, 0, rita_).error(),
            api::ApiError::invalid_request("You cannot independently verify your own decision."));
  ASSERT_TRUE(verify(workflow, 0, pia_).has_value());
  ASSERT_TRUE(verify(workflow, 1, pia_).has_value());
  ASSERT_TRUE(verify(workflow, 0, rob_).has_value());
  EXPECT_EQ(shown(workflow), "Pia Pia - - ");
  auto approvals = current_decision_approvals(db(), workflow);
  ASSERT_TRUE(approvals.has_value());
  EXPECT_EQ(base::json::to_compact(*approvals->find(ids_[0])),
            R"({"approved_at":"2025-03-01T09:00:00+00:00","decision_hash":")" +
                (*fingerprints)->at(ids_[0]).decision_hash +
                R"(","verifier_id":"u-pia","verifier_name":"Pia"})");

  // A changed configuration hides every approval; the exact configuration brings them back.
  workflow.config.policy.ttl_days = 7;
  EXPECT_EQ(shown(workflow), "- - - - ");
  workflow.config.policy.ttl_days = 30;
  EXPECT_EQ(shown(workflow), "Pia Pia - - ");

  // A revoked verifier stays listed under the name the account has now.
  ASSERT_OK(db().execute("UPDATE users SET revoked_at='t', name='Pia B' WHERE id='u-pia'"));
  EXPECT_EQ(shown(workflow), "Pia B Pia B - - ");

  // Renewing changes the lifecycle, and another member taking over the decision its author.
  workflow.edit_run().as_of = "2025-03-02T08:00:00.000Z";
  EXPECT_EQ(shown(workflow), "Pia B Pia B - - ");
  ASSERT_OK(workflow::renew_validity(workflow.edit_run(), {ids_[0]}, "still active",
                                     tallyport::testing::test_executor()));
  workflow.decision_actors[ids_[1]] = rob_.id;
  EXPECT_EQ(shown(workflow), "- - - - ");
}

// Approvals stored many to a statement are the rows one statement each would store, in their
// order, across full batches and the rows left over; an approval of the same decision stored
// before stays; the detail's text, read in indicator order, is the object's compact form.
TEST_F(TeamWorkflowTest, ApprovalsStoredInBatchesAreThoseStoredOneByOne) {
  std::string notes;
  for (int i = 0; i < 700; ++i) notes += "host" + std::to_string(i) + ".batch-example.net\n";
  SharedWorkflow workflow = load();
  workflow.replace_run(prepared_run(config_, workflow::testing::snapshots(notes)));
  const auto ids = indicator_ids(*workflow.run());
  const std::size_t count = 2 * DecisionApprovals::kRowsPerInsert + 37;
  ASSERT_GT(ids.size(), count);
  decide(workflow, std::vector<std::string>(ids.begin(), ids.begin() + count), DecisionState::keep,
         "confirmed", rita_);
  save(workflow, rita_, "review.decide");
  auto fingerprints = decision_fingerprints(workflow);
  ASSERT_TRUE(fingerprints.has_value());
  ASSERT_EQ((*fingerprints)->size(), count);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < count; i += 50) {
    const DecisionFingerprint& fingerprint = (*fingerprints)->at(ids[i]);
    ASSERT_OK(record_decision_approval(db(), "wf", ids[i], fingerprint.decision_hash,
                                       fingerprint.author_id, pia_, clock_));
    expected.push_back(ids[i] + " u-pia");
  }
  DecisionApprovals approvals(db(), "wf", rob_, clock_);
  for (const auto& [indicator, fingerprint] : **fingerprints) {
    ASSERT_OK(approvals.add(indicator, fingerprint.decision_hash, fingerprint.author_id));
    if (std::find(expected.begin(), expected.end(), indicator + " u-pia") == expected.end()) {
      expected.push_back(indicator + " u-rob");
    }
  }
  ASSERT_OK(approvals.finish());
  EXPECT_EQ(approvals.add(ids[0], (*fingerprints)->at(ids[0]).decision_hash, rob_.id).error(),
            api::ApiError::invalid_request("You cannot independently verify your own decision."));

  auto query = db().prepare(
      "SELECT indicator_id,verifier_id,decision_hash,author_id FROM decision_approvals "
      "ORDER BY rowid");
  ASSERT_OK(query);
  std::vector<std::string> stored;
  while (true) {
    auto row = query->step();
    ASSERT_OK(row);
    if (!*row) break;
    const DecisionFingerprint& fingerprint = (*fingerprints)->at(query->column_text(0));
    EXPECT_EQ(query->column_text(2), fingerprint.decision_hash);
    EXPECT_EQ(query->column_text(3), rita_.id);
    stored.push_back(query->column_text(0) + " " + query->column_text(1));
  }
  EXPECT_EQ(stored, expected);

  auto object = current_decision_approvals(db(), workflow);
  auto text = current_decision_approvals_text(db(), workflow);
  ASSERT_TRUE(object.has_value() && text.has_value());
  EXPECT_EQ(*text, base::json::to_compact(*object));
  EXPECT_EQ(object->as_object().size(), count);
}

}  // namespace
}  // namespace tallyport::server
