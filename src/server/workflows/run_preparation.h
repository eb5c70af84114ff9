#pragma once

// A new run of a shared workflow from one complete snapshot of each configured source,
// evaluated at the server's time against the newest release.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/workflow_bodies.h"
#include "server/workflows/run_text_pieces.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"
#include "server/workflows/workflow_memo.h"
#include "workflow/preparation.h"

namespace tallyport::server {

inline constexpr std::size_t kMaxPrepareInputs = 200;

// What a short look under the lock finds of a workflow before its preparation: the
// configuration to analyse the snapshots under and, where the whole run can be made before the
// lock too, the state the run starts from: the row's revision, the run it holds (lent by the
// memo) and the newest release with the id of its row.
struct PreparationBasis {
  std::optional<workflow::WorkflowConfig> config;
  bool whole = false;
  std::int64_t revision = 0;
  std::optional<std::string> stored_state;
  LentRun previous;
  std::optional<std::string> baseline_id;
  std::optional<workflow::Release> baseline;
};

// A run prepared before the lock, as of the time in `times`, from the state its basis names.
struct RunPreparedAhead {
  std::int64_t revision = 0;
  std::string config_text;
  std::optional<std::string> stored_state;
  std::optional<std::string> baseline_id;
  workflow::WorkflowRun run;
  workflow::PreparedTimes times;
  // Its texts, with where they hold its time; none where they could not be told apart from
  // other texts, and the texts are made under the lock. Still a draft: the time is written into
  // them under the lock before they are published with the run.
  std::optional<RunTextDraft> pieces;
  std::shared_ptr<std::string> joined;
  RunTextPieces::Places places;
  // The run's `analysis_evidence_digest`, which its own fresh analysis reproduced.
  std::optional<std::string> reproduced;
};

// What a preparation makes before it takes the store lock: the request's snapshots as sources
// (each with its new id and digest), their analysis under the configuration the workflow had
// when it was looked at, where it was looked at, and where the basis allowed it, the run.
struct PreparationAhead {
  std::vector<model::SourceInput> inputs;
  std::optional<workflow::SnapshotAnalysis> analysis;
  // The newest release the look found, by the id of its row.
  std::optional<std::string> baseline_id;
  std::optional<std::optional<workflow::Release>> baseline;
  std::optional<RunPreparedAhead> prepared;
  LentRun previous;
};

// Takes the snapshots out of `body`.
PreparationAhead preparation_inputs(api::PrepareRequest& body);

// The basis of the work ahead, read without a transaction; no configuration when the request
// will be refused before its analysis anyway, or the workflow cannot be read.
PreparationBasis preparation_basis(base::SqliteConnection& db, WorkflowMemo* memo,
                                   std::string_view id, const api::PrepareRequest& body);

// Analyses the snapshots of `made` under the basis's configuration and, where the basis is
// whole, prepares the run as of the clock's time, with the lock released.
void prepare_ahead(PreparationAhead& made, PreparationBasis basis, const base::Clock& clock,
                   base::Executor& executor);

// `ahead`: the snapshots taken out of `body` and what was made of them before the lock; none:
// everything is made here.
api::ApiResult<WorkflowDetail> prepare_workflow(WorkflowContext& ctx, const api::User& caller,
                                                std::string_view id, api::PrepareRequest body,
                                                PreparationAhead* ahead = nullptr);

}  // namespace tallyport::server
