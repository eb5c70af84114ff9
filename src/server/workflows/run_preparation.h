#pragma once

// A new run of a shared workflow from one complete snapshot of each configured source,
// evaluated at the server's time against the newest release.

#include <optional>
#include <string_view>
#include <vector>

#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/workflow_bodies.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"
#include "workflow/preparation.h"

namespace tallyport::server {

inline constexpr std::size_t kMaxPrepareInputs = 200;

// What a preparation makes before it takes the store lock: the request's snapshots as sources
// (each with its new id and digest), and their analysis under the configuration the workflow
// had when it was looked at, where it was looked at.
struct PreparationAhead {
  std::vector<model::SourceInput> inputs;
  std::optional<workflow::SnapshotAnalysis> analysis;
};

// Takes the snapshots out of `body`.
PreparationAhead preparation_inputs(api::PrepareRequest& body);

// The configuration the analysis ahead is made under, read without a transaction; none when
// the request will be refused before its analysis anyway, or the workflow cannot be read.
std::optional<workflow::WorkflowConfig> configuration_to_analyse(base::SqliteConnection& db,
                                                                 std::string_view id,
                                                                 const api::PrepareRequest& body);

// Analyses the snapshots of `made` under `config`, with the lock released.
void analyse_ahead(PreparationAhead& made, const workflow::WorkflowConfig& config,
                   const base::Clock& clock, base::Executor& executor);

// `ahead`: the snapshots taken out of `body` and what was made of them before the lock; none:
// everything is made here.
api::ApiResult<WorkflowDetail> prepare_workflow(WorkflowContext& ctx, const api::User& caller,
                                                std::string_view id, api::PrepareRequest body,
                                                PreparationAhead* ahead = nullptr);

}  // namespace tallyport::server
