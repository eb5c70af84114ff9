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
    save(workflow, rita_, api::AuditAction::review_decide);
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
  save(workflow, rita_, api::AuditAction::review_decide);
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

// A publisher's approvals recorded from one read of the stored rows leave the rows that adding
// every decision of another member leaves (one stored of the current hash is kept, one of an
// older hash does not count), and their text is the one read back afterwards: with approvals
// kept and added side by side, of the publisher's own decisions, and none at all.
TEST_F(TeamWorkflowTest, PublisherApprovalsAreThoseOfAddingEveryDecision) {
  std::string notes;
  for (int i = 0; i < 600; ++i) notes += "host" + std::to_string(i) + ".publish-example.net\n";
  SharedWorkflow workflow = load();
  workflow.replace_run(prepared_run(config_, workflow::testing::snapshots(notes)));
  const auto ids = indicator_ids(*workflow.run());
  ASSERT_GT(ids.size(), 560u);
  const auto range = [&](std::size_t from, std::size_t to) {
    return std::vector<std::string>(ids.begin() + from, ids.begin() + to);
  };
  decide(workflow, range(0, 500), DecisionState::keep, "confirmed", rita_);
  decide(workflow, range(500, 530), DecisionState::exclude, "", pia_);
  decide(workflow, range(530, 560), DecisionState::keep, "confirmed", rob_);
  save(workflow, rita_, api::AuditAction::review_decide);
  auto fingerprints = decision_fingerprints(workflow);
  ASSERT_TRUE(fingerprints.has_value());

  struct Case {
    const char* name;
    std::vector<std::size_t> approved_by_rob;  // of the current hash
    std::vector<std::size_t> stale;            // of another hash, by Rob
    std::vector<std::size_t> approved_by_pia;
  };
  const std::vector<Case> cases = {
      {"none stored", {}, {}, {}},
      {"some kept, some stale, some of the publisher's own",
       {0, 1, 2, 300, 499, 505, 520},
       {3, 4, 400},
       {7, 301, 531, 545}},
      {"all stored",
       {},
       {},
       [&] {
         std::vector<std::size_t> all;
         for (std::size_t i = 0; i < 560; ++i) {
           if (i < 500 || i >= 530) all.push_back(i);
         }
         return all;
       }()},
  };
  const std::string rows_sql =
      "SELECT indicator_id||' '||decision_hash||' '||author_id||' '||verifier_id||' '||"
      "approved_at FROM decision_approvals ORDER BY rowid";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(db().execute("DELETE FROM decision_approvals"));
    const auto store = [&](std::size_t i, const api::User& verifier, const std::string& hash) {
      const DecisionFingerprint& fingerprint = (*fingerprints)->at(ids[i]);
      ASSERT_OK(record_decision_approval(db(), "wf", ids[i], hash, fingerprint.author_id, verifier,
                                         clock_));
    };
    for (const std::size_t i : c.approved_by_rob) {
      store(i, rob_, (*fingerprints)->at(ids[i]).decision_hash);
    }
    for (const std::size_t i : c.stale) store(i, rob_, std::string(64, 'a'));
    for (const std::size_t i : c.approved_by_pia) {
      store(i, pia_, (*fingerprints)->at(ids[i]).decision_hash);
    }

    // Adding every one, then reading back: rolled back, for the same rows to start from.
    ASSERT_OK(db().execute("SAVEPOINT every"));
    DecisionApprovals every(db(), "wf", pia_, clock_);
    for (const auto& [indicator, fingerprint] : **fingerprints) {
      if (fingerprint.author_id != pia_.id) {
        ASSERT_OK(every.add(indicator, fingerprint.decision_hash, fingerprint.author_id));
      }
    }
    ASSERT_OK(every.finish());
    const std::vector<std::string> expected_rows = texts(rows_sql);
    auto expected_text = current_decision_approvals_text(db(), workflow);
    ASSERT_OK(db().execute("ROLLBACK TO every"));
    ASSERT_OK(db().execute("RELEASE every"));
    ASSERT_TRUE(expected_text.has_value());

    PublisherApprovals recorded =
        record_publisher_approvals(db(), workflow, *fingerprints, pia_, clock_);
    ASSERT_TRUE(recorded.recorded.has_value());
    EXPECT_EQ(recorded.fingerprints, *fingerprints);
    EXPECT_EQ(texts(rows_sql), expected_rows);
    auto text = recorded.take_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, *expected_text);
  }
}

// With no decision attributed there is nothing to record, and the text is an empty object.
TEST_F(TeamWorkflowTest, PublisherApprovalsOfNoDecisions) {
  SharedWorkflow workflow = load();
  workflow.replace_run(prepared_run());
  auto fingerprints = decision_fingerprints(workflow);
  ASSERT_TRUE(fingerprints.has_value());
  ASSERT_TRUE((*fingerprints)->empty());
  PublisherApprovals recorded =
      record_publisher_approvals(db(), workflow, *fingerprints, pia_, clock_);
  ASSERT_TRUE(recorded.recorded.has_value());
  auto text = recorded.take_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{}");
  EXPECT_EQ(count("SELECT count(*) FROM decision_approvals"), 0);
}

}  // namespace
}  // namespace tallyport::server
