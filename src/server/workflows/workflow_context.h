#pragma once

// What every shared-workflow operation works with under the store lock, and the two frames
// that every read and every write of one workflow runs in.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/executor.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/api_error.h"
#include "server/workflows/shared_workflow.h"
#include "server/workflows/workflow_memo.h"

namespace tallyport::server {

class ReleasesAhead;

struct WorkflowContext {
  base::SqliteConnection& db;
  const base::Clock& clock;
  // Where the checks of a loaded workflow run their analyses.
  base::Executor& executor;
  // What the server remembers of workflows; none: everything is worked out afresh.
  WorkflowMemo* memo = nullptr;
  // The releases made ahead of their publication; none: a publication makes its own.
  ReleasesAhead* releases = nullptr;
};

// After a committed write: when it left the workflow's gate open on a candidate not yet
// released, its release starts being made ahead (from the run's text the save wrote).
void offer_release_ahead(WorkflowContext& ctx, SharedWorkflow& workflow);

// Loads the workflow, runs `read` and hands what it learnt back to the memo. No transaction.
template <typename T>
api::ApiResult<T> read_workflow(WorkflowContext& ctx, std::string_view id,
                                const std::function<api::ApiResult<T>(SharedWorkflow&)>& read) {
  auto workflow = load_shared_workflow(ctx.db, id, ctx.executor, ctx.memo);
  if (!workflow) return std::move(workflow).error();
  api::ApiResult<T> outcome = read(*workflow);
  if (ctx.memo != nullptr) ctx.memo->keep(std::string(id), workflow->hand_over());
  return outcome;
}

// The order of every write after creation: BEGIN IMMEDIATE, the load, the expected-revision
// check, `change` (which saves the workflow once and builds the answer), COMMIT. Any failure
// rolls the whole write back, and what the memo knew of the workflow goes with it; a committed
// write hands back what it learnt of the new state.
template <typename T>
api::ApiResult<T> write_workflow(WorkflowContext& ctx, std::string_view id,
                                 std::int64_t expected_revision,
                                 const std::function<api::ApiResult<T>(SharedWorkflow&)>& change) {
  auto transaction = api::sql_or_internal(
      base::SqliteTransaction::begin(ctx.db, base::TransactionMode::immediate));
  if (!transaction) return std::move(transaction).error();
  auto workflow = load_shared_workflow(ctx.db, id, ctx.executor, ctx.memo);
  if (!workflow) return std::move(workflow).error();
  if (auto current = api::ensure_revision(expected_revision, workflow->revision); !current) {
    return std::move(current).error();
  }
  api::ApiResult<T> outcome = change(*workflow);
  if (!outcome) return outcome;
  if (auto failed = transaction->commit(); !failed) return api::ApiError::internal(failed.error());
  offer_release_ahead(ctx, *workflow);
  if (ctx.memo != nullptr) ctx.memo->keep(std::string(id), workflow->hand_over());
  return outcome;
}

}  // namespace tallyport::server
