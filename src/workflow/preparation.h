#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "model/review.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::workflow {

// What a preparation makes of its snapshots alone: the snapshots matched to the configured
// sources and analysed, or the first error of either. It follows from the snapshots, the
// configuration and the analysis version, which `key` pins, and from nothing of the previous
// run, the baseline or the evaluation time (the analysis's own time stamps are all replaced
// when the run is assembled), so it can be made before any of those are known.
struct SnapshotAnalysis {
  std::string key;
  base::Result<model::Review> review = base::Error("The snapshots were not analysed");
};

std::string snapshot_analysis_key(const WorkflowConfig& config);

// `clock` stamps the analysis; every stamp is replaced by the preparation that uses it.
SnapshotAnalysis analyse_snapshots(const WorkflowConfig& config,
                                   std::vector<model::SourceInput> snapshots,
                                   const base::Clock& clock, base::Executor& executor);

// Where a preparation wrote its evaluation time into the run it made: the run's `as_of` and its
// review's `created_at`, the fresh decisions (indices of their indicators) and the new
// lifecycles, which hold `now` three times and `until`, the end of their validity, once, each
// as these very texts.
struct PreparedTimes {
  model::SharedText now;
  model::SharedText until;
  std::vector<std::size_t> fresh_decisions;
  std::size_t new_lifecycles = 0;
};

// Sorts `changes` by indicator id, as a stable sort by id would.
void sort_by_indicator_id(std::vector<WorkflowChange>& changes);

// Analyses one complete snapshot per configured source into a new run, carrying over the
// previous run's decisions whose evidence and policy are unchanged. `ahead`, when given, is an
// analysis of these same snapshots made earlier: it is taken (and left empty) where its key
// matches `config`, and made again otherwise. `times`, when given, learns where the run holds
// its evaluation time.
base::Result<WorkflowRun> prepare_workflow_run(const WorkflowConfig& config,
                                               std::vector<model::SourceInput> snapshots,
                                               const WorkflowRun* previous, const Release* baseline,
                                               std::string_view as_of, const RunChecks& checks,
                                               SnapshotAnalysis* ahead = nullptr,
                                               PreparedTimes* times = nullptr);

// Makes `run`, which a preparation made as of the time in `times`, the run the same preparation
// makes as of `as_of`: its evaluation time, fresh decisions and new lifecycles take the later
// time and the validity end that follows from it, and `times` names the new texts. Fails, leaving
// the run as it was, where `as_of` is earlier than the time the run was made as of, or where its
// texts would be written in another length.
base::Status retime_prepared_run(WorkflowRun& run, PreparedTimes& times, std::string_view as_of);

}  // namespace tallyport::workflow
