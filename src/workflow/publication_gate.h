#pragma once

#include "base/result.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::workflow {

// Holds a run against its policy: per-indicator blockers in review order, then import
// issues, an empty release and mass removal. Never reads the clock.
base::Result<PublicationGate> evaluate_publication_policy(const WorkflowRun& run,
                                                          const RunChecks& checks);

}  // namespace tallyport::workflow
