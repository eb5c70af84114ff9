/*
 * Saves workflow revisions to a team database and reads the rows back. A save moves the revision
 * by one, in memory and in the workflow's row, and adds an audit row with the actor, the details
 * and a hash of the state. The tests follow a chain of saves from revision 1 to 4, a second writer
 * who loaded a revision that has since moved on, and a save whose transaction is never committed.
 */
#include "server/workflows/revision_save.h"

#include "base/digest.h"
#include "base/json/writer.h"
#include "server/workflows/team_workflow_fixture.h"

namespace tallyport::server {
namespace {

namespace json = base::json;
using testing::decide;
using testing::indicator_ids;
using testing::prepared_run;
using testing::TeamWorkflowTest;

class RevisionSaveIntegrationTest : public TeamWorkflowTest {};

// The state hash is taken over the value texts of the configuration and run, built here
// through generic JSON values rather than the server's own writers.
std::string expected_state_hash(const SharedWorkflow& workflow) {
  json::Value actors{json::Value::Object{}};
  for (const auto& [id, user] : workflow.decision_actors) actors.set(id, user);
  json::Value state{json::Value::Object{}};
  state.set("config", model::to_json_value(workflow.config));
  state.set("decision_actors", std::move(actors));
  // The key is set even when there is no run, so the hash of an unprepared workflow covers its
  // absence.
  state.set("run", workflow.run() ? model::to_json_value(*workflow.run()) : json::Value());
  return base::sha256_hex(json::to_compact(state));
}

TEST_F(RevisionSaveIntegrationTest, SaveWritesTheNextRevisionWithOneAuditRow) {
  SharedWorkflow workflow = load();
  save(workflow, admin_, api::AuditAction::workflow_configure);
  EXPECT_EQ(workflow.revision, 2);
  // In SQLite NULL||'' is still NULL, so this shows that no run is stored rather than an empty
  // text.
  EXPECT_EQ(texts("SELECT run_json||'' FROM workflows"), std::vector<std::string>{"NULL"});
  EXPECT_EQ(texts("SELECT actors_json FROM workflows"), std::vector<std::string>{"{}"});
  // Taken now because the run and decision below change the workflow; the first audit row is
  // compared with it at the end.
  const std::string unprepared = expected_state_hash(workflow);

  workflow.replace_run(prepared_run());
  const auto ids = indicator_ids(*workflow.run());
  decide(workflow, {ids[0]}, model::DecisionState::exclude, "noise", rita_);
  save(workflow, rita_, api::AuditAction::review_decide,
       json::Value(json::Value::Object{{"count", 1}}));
  EXPECT_EQ(workflow.revision, 3);
  SharedWorkflow stored = load();
  EXPECT_EQ(stored.revision, 3);
  EXPECT_EQ(stored.run(), workflow.run());
  EXPECT_EQ(stored.decision_actors, workflow.decision_actors);
  // Just the one decided indicator has an entry, and it holds the user's id, not the name that the
  // audit row shows.
  EXPECT_EQ(texts("SELECT actors_json FROM workflows"),
            std::vector<std::string>{"{\"" + ids[0] + "\":\"u-rita\"}"});

  // An unchanged save still moves the revision; its hash is that of the same state, and the
  // row holds the same run text, which a later load reads back and an edit replaces.
  const auto run_text = texts("SELECT run_json FROM workflows");
  // Saves the loaded copy, so equal run text also shows that loading and writing back loses
  // nothing.
  save(stored, rob_, api::AuditAction::review_verify);
  EXPECT_EQ(stored.revision, 4);
  EXPECT_EQ(texts("SELECT run_json FROM workflows"), run_text);
  EXPECT_EQ(load().run(), workflow.run());
  // Rows 3 and 4 expect the same hash although revision and actor differ: the hash covers
  // configuration, decision actors and run, nothing else. A save without details stores {}.
  EXPECT_EQ(texts("SELECT action||' '||revision||' '||actor_name||' '||content_hash||' '||"
                  "details_json FROM audit ORDER BY id"),
            (std::vector<std::string>{
                "workflow.configure 2 Ada " + unprepared + " {}",
                "review.decide 3 Rita " + expected_state_hash(workflow) + " {\"count\":1}",
                "review.verify 4 Rob " + expected_state_hash(workflow) + " {}"}));
  SharedWorkflow edited = load();
  decide(edited, {ids[1]}, model::DecisionState::keep, "confirmed", rob_);
  save(edited, rob_, api::AuditAction::review_decide);
  EXPECT_NE(texts("SELECT run_json FROM workflows"), run_text);
  EXPECT_EQ(load().run(), edited.run());
}

// Two writers load revision 1; the first to save wins, the other is refused with the revision
// it loaded and changes nothing.
TEST_F(RevisionSaveIntegrationTest, SecondWriterAtOneRevisionGetsTheConflict) {
  SharedWorkflow first = load();
  // Both loads must come before the first save, or the second writer would hold revision 2 and
  // meet no conflict.
  SharedWorkflow second = load();
  first.config.name = "First";
  second.config.name = "Second";
  save(first, admin_, api::AuditAction::workflow_configure);
  // An immediate transaction takes SQLite's write lock at its start, so no other writer can come
  // between the revision check and the write.
  auto transaction = base::SqliteTransaction::begin(db(), base::TransactionMode::immediate);
  ASSERT_OK(transaction);
  auto lost = save_workflow_revision(db(), second, admin_, api::AuditAction::workflow_configure,
                                     json::Value::Object{}, clock_);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().body(),
            R"({"error":{"code":"revision_conflict","message":"This workflow changed. Reload it )"
            R"(and review the new revision before retrying."},"revision":1})");
  EXPECT_EQ(lost.error().status, 409);
  // A refused save leaves the caller's copy at the revision it loaded, the same 1 that the error
  // body names, while the row is already at 2.
  EXPECT_EQ(second.revision, 1);
  ASSERT_OK(transaction->rollback());
  EXPECT_EQ(texts("SELECT name||' '||revision FROM workflows"),
            std::vector<std::string>{"First 2"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), 1);
}

TEST_F(RevisionSaveIntegrationTest, RolledBackSaveLeavesNothing) {
  SharedWorkflow workflow = load();
  workflow.replace_run(prepared_run());
  {
    // Leaves scope without a commit, which undoes the save. The save itself has to succeed first,
    // or the checks below would prove nothing about the rollback.
    auto transaction = base::SqliteTransaction::begin(db(), base::TransactionMode::immediate);
    ASSERT_OK(transaction);
    ASSERT_TRUE(save_workflow_revision(db(), workflow, rita_, api::AuditAction::workflow_prepare,
                                       json::Value::Object{}, clock_)
                    .has_value());
  }
  // The first 1 is the untouched revision, the second is SQLite's true for run_json IS NULL.
  EXPECT_EQ(texts("SELECT revision||' '||(run_json IS NULL) FROM workflows"),
            std::vector<std::string>{"1 1"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), 0);
}

}  // namespace
}  // namespace tallyport::server
