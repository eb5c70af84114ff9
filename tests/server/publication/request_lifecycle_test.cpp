/*
 * Follows publication requests from filing to their end against the fixture's database. A request
 * is filed for the workflow's current candidate and leaves the pending state once, by rejection,
 * by approval with a matching release, or by a save that makes it outdated. The tests check the
 * stored request together with the audit rows that each step leaves. They share a starting point
 * in which all indicators are decided and the workflow is at revision 2.
 */
#include "server/publication/request_lifecycle.h"

#include "base/json/writer.h"
#include "server/publication/publication_requests.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/team_workflow_fixture.h"

namespace tallyport::server {
namespace {

namespace json = base::json;
using api::PublicationRequest;
using api::PublicationStatus;
using model::DecisionState;
using testing::decide;
using testing::indicator_ids;
using testing::prepared_run;
using testing::TeamWorkflowTest;

class PublicationRequestIntegrationTest : public TeamWorkflowTest {
 protected:
  // The base set-up has to run first, since load() reads the workflow it creates. The ids come
  // from the run just put in place, and keeping all the indicators gives file() a candidate to
  // refer to.
  void SetUp() override {
    TeamWorkflowTest::SetUp();
    SharedWorkflow workflow = load();
    workflow.replace_run(prepared_run());
    ids_ = indicator_ids(*workflow.run());
    decide(workflow, ids_, DecisionState::keep, "confirmed", rita_);
    // This save writes audit row 1 and moves the workflow to revision 2. The tests rely on both,
    // as in audit_after(1) and the expected requested_revision.
    save(workflow, rita_, api::AuditAction::review_decide);
  }

  // Files a pending request of `by` for the current candidate at the current revision.
  PublicationRequest file(const api::User& by, std::string note = "") {
    const SharedWorkflow workflow = load();
    // Two levels are checked in order: the result may be an error, and a good result may hold no
    // digest. Throwing fails the test, as ASSERT cannot be used in a function that returns a
    // value.
    auto digest = current_candidate_digest(workflow);
    if (!digest || !*digest) throw std::runtime_error("no candidate");
    // The ids run from "req-1" in every test, because GoogleTest builds a new fixture object, and
    // so a new counter, for each one.
    PublicationRequest request{"req-" + std::to_string(++filed_),
                               "wf",
                               by.id,
                               by.name,
                               "2025-03-01T09:00:00+00:00",
                               workflow.revision,
                               **digest,
                               std::move(note)};
    EXPECT_TRUE(insert_publication_request(db(), request).has_value());
    return request;
  }

  PublicationRequest stored(const std::string& id) {
    auto request = load_publication_request(db(), "wf", id);
    if (!request) throw std::runtime_error(request.error().body());
    return *request;
  }

  // Gives one text per audit row with an id above the given one, oldest first, so whole rows can
  // be compared, order included.
  std::vector<std::string> audit_after(std::int64_t id) {
    return texts(
        "SELECT action||' '||revision||' '||actor_name||' '||content_hash||' '||"
        "details_json FROM audit WHERE id>" +
        std::to_string(id) + " ORDER BY id");
  }

  std::vector<std::string> ids_;
  int filed_ = 0;
};

// With nothing filed, the three reads succeed with no request, a null summary and an empty page.
TEST_F(PublicationRequestIntegrationTest, ReadsSummaryAndTheOnePendingRule) {
  auto latest = latest_publication_request(db(), "wf");
  ASSERT_TRUE(latest.has_value());
  EXPECT_FALSE(latest->has_value());
  EXPECT_TRUE(pending_request_summary(db(), "wf")->is_null());
  EXPECT_TRUE(publication_request_page(db(), "wf")->empty());

  const PublicationRequest request = file(rita_);
  EXPECT_EQ(json::to_compact(serialize_publication_request(stored(request.id))),
            R"({"candidate_digest":")" + request.candidate_digest +
                R"(","id":"req-1","note":"","release_id":null,)"
                R"("requested_at":"2025-03-01T09:00:00+00:00","requested_revision":2,)"
                R"("requester_id":"u-rita","requester_name":"Rita","resolution_note":null,)"
                R"("resolved_at":null,"resolved_by":null,"resolver_name":null,"status":"pending",)"
                R"("workflow_id":"wf"})");
  EXPECT_EQ(json::to_compact(*pending_request_summary(db(), "wf")),
            R"({"candidate_digest":")" + request.candidate_digest +
                R"(","id":"req-1","requested_at":"2025-03-01T09:00:00+00:00",)"
                R"("requester_id":"u-rita","requester_name":"Rita"})");

  // The database refuses a second pending request of the workflow, and a second request of one
  // member at one revision.
  EXPECT_EQ(insert_publication_request(db(), {"req-x", "wf", rob_.id, rob_.name, "t", 2, "d", ""})
                .error(),
            api::ApiError::internal());
  // Rejecting req-1 first leaves nothing pending, so the next refusal can only come from the rule
  // of one request per member and revision: Rita files again at revision 2. The insert before it
  // used Rob, so there only the rule of one pending request applied.
  ASSERT_TRUE(resolve_publication_request(db(), request, pia_, PublicationStatus::rejected, "no",
                                          std::nullopt, clock_)
                  .has_value());
  EXPECT_EQ(insert_publication_request(db(), {"req-y", "wf", rita_.id, rita_.name, "t", 2, "d", ""})
                .error(),
            api::ApiError::internal());

  // A request asked for through another workflow is not found, even though its id exists.
  workflow::WorkflowConfig other = config_;
  other.id = "other";
  create_workflow(other);
  EXPECT_EQ(load_publication_request(db(), "other", "req-1").error(), api::ApiError::not_found());
}

// Each transition with the audit rows it leaves.
TEST_F(PublicationRequestIntegrationTest, PendingRequestsLeavePendingOnce) {
  // The tail shared by the audit details of an outdated request; the candidate digest goes in
  // front of it.
  const std::string outdated_details = R"(","reason":")" + std::string(kOutdatedRequestNote) +
                                       R"(","request_id":"req-1","requester_id":"u-rita"})";
  // A decision after filing changes the candidate: outdated by the deciding member.
  const PublicationRequest first = file(rita_);
  SharedWorkflow workflow = load();
  // Excluding one indicator changes the candidate. The save itself then closes the request, in the
  // name of the member who saved.
  decide(workflow, {ids_[0]}, DecisionState::exclude, "noise", rob_);
  save(workflow, rob_, api::AuditAction::review_decide);
  const PublicationRequest outdated = stored(first.id);
  EXPECT_EQ(outdated.status, PublicationStatus::outdated);
  EXPECT_EQ(outdated.resolved_by, rob_.id);
  EXPECT_EQ(outdated.resolver_name, "Rob");
  EXPECT_EQ(outdated.resolution_note, std::string(kOutdatedRequestNote));
  EXPECT_EQ(outdated.release_id, std::nullopt);
  // Row 1 belongs to the set-up. The save adds two rows, both at revision 3: the decision first,
  // then the request it made outdated.
  const std::vector<std::string> rows = audit_after(1);
  ASSERT_EQ(rows.size(), 2u);
  // The 20 characters cover the action, revision and name; the hash and details that follow are
  // not compared.
  EXPECT_EQ(rows[0].substr(0, 20), "review.decide 3 Rob ");
  EXPECT_EQ(rows[1], "publication.outdated 3 Rob " + first.candidate_digest +
                         R"( {"candidate_digest":")" + first.candidate_digest + outdated_details);

  // A save that changes neither the configuration nor the candidate leaves it pending; a
  // configuration change that keeps the candidate digest outdates it.
  const PublicationRequest second = file(rob_);
  // The save raises the revision but nothing else, so a request is not outdated merely because the
  // workflow has moved on.
  workflow = load();
  save(workflow, pia_, api::AuditAction::review_verify);
  EXPECT_EQ(stored(second.id).status, PublicationStatus::pending);
  const std::string digest = *current_candidate_digest(workflow).value();
  // The digest does not cover ttl_days, as the equal digests below show. The request must be
  // outdated by the configuration change itself, not by a comparison of digests.
  workflow.config.policy.ttl_days = 7;
  save(workflow, admin_, api::AuditAction::workflow_configure);
  EXPECT_EQ(*current_candidate_digest(workflow).value(), digest);
  EXPECT_EQ(stored(second.id).status, PublicationStatus::outdated);
  EXPECT_EQ(stored(second.id).resolved_by, admin_.id);

  // Rejection is final.
  workflow.config.policy.ttl_days = 30;
  save(workflow, admin_, api::AuditAction::workflow_configure);
  // Rita may file again because the workflow has moved past revision 2, where her first request
  // was made, and nothing is pending any more.
  const PublicationRequest third = file(rita_, "ready");
  ASSERT_TRUE(resolve_publication_request(db(), third, pia_, PublicationStatus::rejected, "not yet",
                                          std::nullopt, clock_)
                  .has_value());
  const PublicationRequest rejected = stored(third.id);
  EXPECT_EQ(rejected.status, PublicationStatus::rejected);
  EXPECT_EQ(rejected.resolution_note, "not yet");
  EXPECT_EQ(rejected.resolved_at, "2025-03-01T09:00:00+00:00");
  // The object third still says pending, but the stored row decides. The second resolution gets a
  // 409, and the row must stay exactly as the rejection left it.
  EXPECT_EQ(resolve_publication_request(db(), third, pia_, PublicationStatus::approved, "",
                                        std::string("r"), clock_)
                .error(),
            api::ApiError(409, "publication_request_closed",
                          "This publication request changed. Reload before continuing."));
  EXPECT_EQ(stored(third.id), rejected);
}

// Approval depends on what is pending. Without a request it succeeds and writes nothing, with a
// request for another candidate it is an internal error, and only a matching digest closes the
// request and records the release.
TEST_F(PublicationRequestIntegrationTest, PublicationApprovesOnlyTheRequestForItsCandidate) {
  const SharedWorkflow workflow = load();
  workflow::Release release;
  release.id = "release-1";
  release.candidate_digest = "other";
  // Nothing pending: nothing written.
  ASSERT_TRUE(approve_pending_request(db(), workflow, pia_, release, "", clock_).has_value());
  // The one row is the save made in the set-up.
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), 1);

  const PublicationRequest request = file(rita_);
  EXPECT_EQ(approve_pending_request(db(), workflow, pia_, release, "", clock_).error(),
            api::ApiError::internal());
  release.candidate_digest = request.candidate_digest;
  // The release is stored before the approval that names it. Its '{}' is what query_release_json
  // returns at the end.
  ASSERT_OK(db().execute(
      "INSERT INTO releases VALUES('release-1','wf',2,'u-pia','','t','{}','{}',x'00','h')"));
  ASSERT_TRUE(
      approve_pending_request(db(), workflow, pia_, release, "ship it", clock_).has_value());
  const PublicationRequest approved = stored(request.id);
  EXPECT_EQ(approved.status, PublicationStatus::approved);
  EXPECT_EQ(approved.release_id, "release-1");
  EXPECT_EQ(approved.resolution_note, "ship it");
  EXPECT_EQ(audit_after(1),
            std::vector<std::string>{"publication.approve 2 Pia " + request.candidate_digest +
                                     R"( {"candidate_digest":")" + request.candidate_digest +
                                     R"(","note":"ship it","release_id":"release-1","request_id":)"
                                     R"("req-1","requester_id":"u-rita"})"});
  EXPECT_EQ(query_release_json(db(), "release-1", "wf").value(), "{}");
  // The release id alone is not enough: under another workflow the same release is not found.
  EXPECT_FALSE(query_release_json(db(), "release-1", "other").has_value());
}

// Of 120 requests the page keeps the newest 101, from r120 down to r20 (120 - 101 + 1 = 20), and
// r1 to r19 drop out.
TEST_F(PublicationRequestIntegrationTest, PageHoldsTheNewest101) {
  ASSERT_OK(db().execute("BEGIN"));
  // Only the last request is pending because a workflow can have just one. Each has its own
  // revision because a member can file only once per revision. They all share the time 't', so the
  // expected order cannot come from the time.
  for (int i = 1; i <= 120; ++i) {
    const std::string status = i == 120 ? "pending" : "rejected";
    ASSERT_OK(
        db().execute("INSERT INTO publication_requests(id,workflow_id,requester_id,"
                     "requester_name,requested_at,requested_revision,candidate_digest,note,"
                     "status) VALUES('r" +
                     std::to_string(i) + "','wf','u-rita','Rita','t'," + std::to_string(i) +
                     ",'d','','" + status + "')"));
  }
  ASSERT_OK(db().execute("COMMIT"));
  auto page = publication_request_page(db(), "wf");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), 101u);
  EXPECT_EQ(page->front().id, "r120");
  EXPECT_EQ(page->back().id, "r20");
  EXPECT_EQ(latest_publication_request(db(), "wf").value()->id, "r120");
}

}  // namespace
}  // namespace tallyport::server
