/*
 * Gives tests a workflow they can change in memory, save and read back from the database. The
 * usual path is load, then replace_run with a run from prepared_run, then decide, then save; what
 * decide changes reaches the row only through save. The free functions work on records alone,
 * while the class methods share one connection and one clock. Helpers that return a value throw
 * std::runtime_error on failure, because gtest's fatal assertions work only in functions returning
 * void.
 */
#pragma once

// A team database on disk, made by the real migrations, with four members and the engine
// fixture's two-source workflow "wf" created at revision 1, for the tests of the shared
// workflow layer below the routes.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "base/time.h"
#include "model/json_record.h"
#include "server/api/account.h"
#include "server/store/accounts.h"
#include "server/store/team_database.h"
#include "server/workflows/revision_save.h"
#include "server/workflows/shared_workflow.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/decisions.h"
#include "workflow/preparation.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::server::testing {

inline api::User member(std::string id, std::string name, api::TeamRole role) {
  return api::User{
      std::move(id), std::move(name), role, api::AccountKind::human, "2026-01-01T00:00:00+00:00",
      std::nullopt};
}

// Run times of the fixture: prepared at 08:00, the clock an hour later.
inline constexpr const char* kPreparedAt = "2025-03-01T08:00:00Z";
// The same instant as kPreparedAt, written by hand in seconds: change both together, or clock_ no
// longer starts at 09:00 that day.
inline constexpr std::int64_t kPreparedSeconds = 1740816000;

// Prepares with no previous run and no baseline, so no decisions are carried over; a test of
// inherited decisions calls prepare_workflow_run itself with the earlier run.
inline workflow::WorkflowRun prepared_run(
    const workflow::WorkflowConfig& config = workflow::testing::two_source_config(),
    std::vector<model::SourceInput> inputs = workflow::testing::snapshots()) {
  auto run = workflow::prepare_workflow_run(config, std::move(inputs), nullptr, nullptr,
                                            kPreparedAt, tallyport::testing::test_executor());
  if (!run) throw std::runtime_error(run.error().to_string());
  return std::move(*run);
}

// Keeps the run's order, so the id at position i belongs to indicator i, and tests use the two
// interchangeably. A run without indicators gives an empty list.
inline std::vector<std::string> indicator_ids(const workflow::WorkflowRun& run) {
  std::vector<std::string> out;
  for (const auto& indicator : run.review.indicators) out.push_back(indicator.id);
  return out;
}

// Decides `ids` on the workflow's run and attributes them to `by` (none: unattributed).
inline void decide(SharedWorkflow& workflow, const std::vector<std::string>& ids,
                   model::DecisionState state, const std::string& reason,
                   const std::optional<api::User>& by) {
  auto decided = workflow::apply_workflow_decisions(workflow.edit_indicators(ids), ids, state,
                                                    reason, tallyport::testing::test_executor());
  // Thrown before the loop below, so a refused decision leaves the attributions as they were.
  if (!decided) throw std::runtime_error(decided.error().to_string());
  for (const auto& id : ids) {
    // An earlier author is erased, not left behind, when the state returns to needs_review or no
    // user is given. Keeping an indicator as Rita and then again with nullopt leaves a kept
    // indicator without an actor, which the gate reports as unattributed_decision.
    if (by && state != model::DecisionState::needs_review) {
      workflow.decision_actors[id] = by->id;
    } else {
      workflow.decision_actors.erase(id);
    }
  }
}

class TeamWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_team_database(dir_.path());
    ASSERT_OK(opened);
    db_.emplace(std::move(opened).value());
    for (const api::User* user : {&admin_, &rita_, &rob_, &pia_}) {
      ASSERT_OK(insert_user_row(db(), *user, "token-" + user->id));
    }
    config_ = workflow::testing::two_source_config();
    create_workflow(config_);
  }

  base::SqliteConnection& db() { return *db_; }

  // The row starts with a NULL run and no actors, so a load of it has no run, and its first save
  // makes revision 2. Further workflows need a config with another id.
  void create_workflow(const workflow::WorkflowConfig& config) {
    auto insert = db().prepare(
        "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
        "VALUES(?1,?2,1,?3,NULL,'{}','2026-01-01T00:00:00+00:00')");
    ASSERT_OK(insert);
    ASSERT_OK(insert->bind_all(config.id, config.name, model::to_compact(config)));
    ASSERT_OK(insert->run());
  }

  // Without a memo everything comes from the row, which makes such a load the yardstick for one
  // made through a memo.
  SharedWorkflow load(const std::string& id = "wf", WorkflowMemo* memo = nullptr) {
    auto loaded = load_shared_workflow(db(), id, tallyport::testing::test_executor(), memo);
    if (!loaded) throw std::runtime_error(loaded.error().body());
    return std::move(*loaded);
  }

  // Saves inside a transaction of its own, as a write route does.
  void save(SharedWorkflow& workflow, const api::User& actor, api::AuditAction action,
            base::json::Value details = base::json::Value::Object{}) {
    auto transaction = base::SqliteTransaction::begin(db(), base::TransactionMode::immediate);
    ASSERT_OK(transaction);
    auto saved = save_workflow_revision(db(), workflow, actor, action, std::move(details), clock_);
    // A fatal assertion leaves only this method, before the commit; the calling test carries on.
    ASSERT_TRUE(saved.has_value()) << saved.error().body();
    ASSERT_OK(transaction->commit());
  }

  std::int64_t count(const std::string& sql) {
    auto value = db().query_int64(sql);
    if (!value) throw std::runtime_error(value.error().to_string());
    return *value;
  }

  // Collects the first column of each row, in the query's order. An SQL null becomes the text
  // NULL, the same as a stored string of those letters.
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    auto query = db().prepare(sql);
    if (!query) throw std::runtime_error(query.error().to_string());
    for (;;) {
      auto row = query->step();
      if (!row) throw std::runtime_error(row.error().to_string());
      if (!*row) return out;
      out.push_back(query->column_is_null(0) ? "NULL" : query->column_text(0));
    }
  }

  // Declared before db_ and so destroyed after it: the connection closes first.
  tallyport::testing::ScratchDir dir_{"tallyport-team-wf-"};
  std::optional<base::SqliteConnection> db_;
  api::User admin_ = member("u-admin", "Ada", api::TeamRole::admin);
  api::User rita_ = member("u-rita", "Rita", api::TeamRole::reviewer);
  api::User rob_ = member("u-rob", "Rob", api::TeamRole::reviewer);
  api::User pia_ = member("u-pia", "Pia", api::TeamRole::publisher);
  base::FixedClock clock_{base::Timestamp{kPreparedSeconds + 3600, 0}};
  workflow::WorkflowConfig config_;
};

}  // namespace tallyport::server::testing
