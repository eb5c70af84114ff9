#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/review.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::workflow {

// Analyses one complete snapshot per configured source into a new run, carrying over the
// previous run's decisions whose evidence and policy are unchanged.
base::Result<WorkflowRun> prepare_workflow_run(const WorkflowConfig& config,
                                               std::vector<model::SourceInput> snapshots,
                                               const WorkflowRun* previous, const Release* baseline,
                                               std::string_view as_of, const RunChecks& checks);

}  // namespace tallyport::workflow
