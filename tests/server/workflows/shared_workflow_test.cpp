#include "server/workflows/shared_workflow.h"

#include <functional>

#include "base/digest.h"
#include "server/workflows/revision_save.h"
#include "server/workflows/team_workflow_fixture.h"
#include "workflow/candidate.h"

namespace tallyport::server {
namespace {

using testing::decide;
using testing::indicator_ids;
using testing::prepared_run;
using testing::TeamWorkflowTest;

class SharedWorkflowIntegrationTest : public TeamWorkflowTest {
 protected:
  // A release row of `workflow` at `revision` whose stored release has this id.
  void add_release(const std::string& workflow, std::int64_t revision, const std::string& id) {
    workflow::Release release;
    release.id = id;
    release.workflow_id = workflow;
    auto insert = db().prepare(
        "INSERT INTO releases(id,workflow_id,revision,actor_id,note,created_at,release_json,"
        "run_json,bundle,content_hash) VALUES(?1,?2,?3,'u-pia','','t',?4,'{}',x'00','h')");
    ASSERT_OK(insert);
    ASSERT_OK(insert->bind_all(id, workflow, revision, model::to_compact(release)));
    ASSERT_OK(insert->run());
  }
};

TEST_F(SharedWorkflowIntegrationTest, NewWorkflowLoadsWithoutRunOrActors) {
  const SharedWorkflow loaded = load();
  EXPECT_EQ(loaded.config, config_);
  EXPECT_FALSE(loaded.run().has_value());
  EXPECT_EQ(loaded.revision, 1);
  EXPECT_TRUE(loaded.decision_actors.empty());
  auto missing = load_shared_workflow(db(), "WF", tallyport::testing::test_executor());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), api::ApiError::not_found());
}

TEST_F(SharedWorkflowIntegrationTest, StoredTextsThatDoNotParseAnswer500) {
  for (const char* column : {"config_json", "run_json", "actors_json"}) {
    SCOPED_TRACE(column);
    for (const char* text : {"{\"schema_version\":1", "[]", "{\"a\":1}"}) {
      ASSERT_OK(db().execute(std::string("UPDATE workflows SET ") + column + "='" + text + "'"));
      auto loaded = load_shared_workflow(db(), "wf", tallyport::testing::test_executor());
      ASSERT_FALSE(loaded.has_value()) << text;
      EXPECT_EQ(loaded.error(), api::ApiError::internal());
    }
    ASSERT_OK(db().execute("DELETE FROM workflows"));
    create_workflow(config_);
  }
}

TEST_F(SharedWorkflowIntegrationTest, LatestReleaseIsTheHighestRevisionAndIdsAreGlobal) {
  workflow::WorkflowConfig other = config_;
  other.id = "other";
  create_workflow(other);
  auto none = latest_release(db(), "wf");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  add_release("wf", 3, "release-b");
  add_release("wf", 7, "release-a");
  add_release("wf", 5, "release-c");
  add_release("other", 9, "release-z");
  auto latest = latest_release(db(), "wf");
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((*latest)->id, "release-a");
  WorkflowFacts facts;
  auto text = latest_release_value_text(db(), "wf", facts);
  ASSERT_TRUE(text.has_value() && *text);
  EXPECT_EQ(**text, base::json::to_compact(model::to_json_value(**latest)));
  for (const auto& [id, exists] : std::vector<std::pair<std::string, bool>>{
           {"release-a", true}, {"release-z", true}, {"release-y", false}}) {
    auto found = release_exists(db(), id);
    ASSERT_OK(found);
    EXPECT_EQ(*found, exists) << id;
  }
  ASSERT_OK(db().execute("UPDATE releases SET release_json='{' WHERE id='release-a'"));
  EXPECT_FALSE(latest_release(db(), "wf").has_value());
}

// The digest a loaded workflow knows for its run is that of the run itself, whatever the
// memo held.
TEST_F(SharedWorkflowIntegrationTest, LoadedRunDigestIsTheRunsOwn) {
  SharedWorkflow workflow = load();
  workflow.replace_run(prepared_run());
  save(workflow, rita_, api::AuditAction::workflow_prepare);
  const std::string expected = workflow::run_digest(*workflow.run());
  EXPECT_EQ(workflow.run_digest(), expected);
  WorkflowMemo memo;
  memo.keep("wf", workflow.hand_over());
  SharedWorkflow warm = load("wf", &memo);
  EXPECT_EQ(warm.run_digest(), expected);
  SharedWorkflow cold = load();
  EXPECT_EQ(cold.run_digest(), expected);
  cold.edit_run().as_of = "2025-03-01T09:00:00.000Z";
  EXPECT_EQ(cold.run_digest(), workflow::run_digest(*cold.run()));
  EXPECT_NE(cold.run_digest(), expected);
}

// The memo stands in for the stored run and decision actors only while the row is in the
// state it was kept for: a save made without the memo, even at the same clock time, is what the
// next load through it sees.
TEST_F(SharedWorkflowIntegrationTest, RememberedRunGivesWayToALaterSave) {
  SharedWorkflow workflow = load();
  workflow.replace_run(prepared_run());
  workflow.decision_actors = DecisionActors::Map{{"ind-a", rita_.id}};
  save(workflow, rita_, api::AuditAction::workflow_prepare);
  WorkflowMemo memo;
  memo.keep("wf", workflow.hand_over());
  SharedWorkflow other = load();
  other.edit_run().as_of = "2025-03-01T09:00:00.000Z";
  other.decision_actors = DecisionActors::Map{{"ind-a", rob_.id}, {"ind-b", rob_.id}};
  save(other, rob_, api::AuditAction::review_decide);
  SharedWorkflow warm = load("wf", &memo);
  ASSERT_TRUE(warm.run().has_value());
  EXPECT_EQ(warm.revision, other.revision);
  EXPECT_EQ(warm.run()->as_of, "2025-03-01T09:00:00.000Z");
  EXPECT_EQ(warm.decision_actors, other.decision_actors);
  EXPECT_EQ(warm.run_digest(), workflow::run_digest(*warm.run()));
  // Kept again, it is found again, equal to what the row holds.
  memo.keep("wf", warm.hand_over());
  SharedWorkflow again = load("wf", &memo);
  ASSERT_TRUE(again.run().has_value());
  const SharedWorkflow stored = load();
  EXPECT_EQ(*again.run(), *stored.run());
  EXPECT_EQ(again.decision_actors, stored.decision_actors);
  EXPECT_EQ(again.stored_text_size(), stored.stored_text_size());
}

// The actors' text and digest, made once for each state, follow every kind of change of the
// map, also in a copy changed apart from its original and in a map taken over whole.
TEST_F(SharedWorkflowIntegrationTest, TheActorsTextFollowsEveryChange) {
  SharedWorkflow workflow = load();
  const auto expect_current = [](const SharedWorkflow& w) {
    const std::string text = decision_actors_json(w.decision_actors);
    EXPECT_EQ(*w.actors_text(), text);
    EXPECT_EQ(w.actors_digest(), base::sha256_hex(text));
  };
  expect_current(workflow);
  const SharedString first = workflow.actors_text();
  EXPECT_EQ(workflow.actors_text(), first);  // the same state: the same text
  const std::vector<std::function<void(SharedWorkflow&)>> changes = {
      [&](SharedWorkflow& w) { w.decision_actors["ind-b"] = rita_.id; },
      [&](SharedWorkflow& w) { w.decision_actors["ind-a"] = rob_.id; },
      [&](SharedWorkflow& w) { w.decision_actors["ind-a"] = pia_.id; },
      [](SharedWorkflow& w) { w.decision_actors.erase("ind-b"); },
      [&](SharedWorkflow& w) {
        w.decision_actors = DecisionActors::Map{{"ind-c", rita_.id}, {"ind-d", rob_.id}};
      },
      [](SharedWorkflow& w) { (void)std::move(w.decision_actors).take(); },
  };
  for (const auto& change : changes) {
    change(workflow);
    expect_current(workflow);
  }
  workflow.decision_actors["ind-e"] = rob_.id;
  expect_current(workflow);
  DecisionActors copy = workflow.decision_actors;
  copy["ind-f"] = pia_.id;
  SharedWorkflow other = load();
  other.decision_actors = copy;
  expect_current(other);
  expect_current(workflow);
  EXPECT_NE(*other.actors_text(), *workflow.actors_text());
}

// The actors' text and digest go into the memo with their map: the next load through it has
// the very same text, a load of a row saved since has its own, and a change after the load
// makes new ones.
TEST_F(SharedWorkflowIntegrationTest, TheActorsTextIsKeptWithItsMap) {
  SharedWorkflow workflow = load();
  workflow.replace_run(prepared_run());
  workflow.decision_actors = DecisionActors::Map{{"ind-a", rita_.id}, {"ind-b", rob_.id}};
  save(workflow, rita_, api::AuditAction::workflow_prepare);
  const SharedString kept = workflow.actors_text();
  const std::string digest = workflow.actors_digest();
  WorkflowMemo memo;
  memo.keep("wf", workflow.hand_over());
  SharedWorkflow warm = load("wf", &memo);
  EXPECT_EQ(warm.actors_text(), kept);
  EXPECT_EQ(warm.actors_digest(), digest);
  EXPECT_EQ(*kept, decision_actors_json(warm.decision_actors));
  warm.decision_actors["ind-c"] = pia_.id;
  EXPECT_EQ(*warm.actors_text(), decision_actors_json(warm.decision_actors));
  EXPECT_EQ(warm.actors_digest(), base::sha256_hex(*warm.actors_text()));
  save(warm, rita_, api::AuditAction::review_decide);
  memo.keep("wf", warm.hand_over());

  // Saved without the memo: what the memo kept is not taken.
  SharedWorkflow other = load();
  other.decision_actors.erase("ind-a");
  save(other, rob_, api::AuditAction::review_decide);
  SharedWorkflow again = load("wf", &memo);
  EXPECT_EQ(again.decision_actors, other.decision_actors);
  EXPECT_EQ(*again.actors_text(), decision_actors_json(other.decision_actors));
  EXPECT_EQ(again.actors_digest(), base::sha256_hex(*again.actors_text()));
}

}  // namespace
}  // namespace tallyport::server
