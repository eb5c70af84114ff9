#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "model/enums.h"
#include "model/review.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::workflow {

// Both change the run only when every selected indicator passed every check.
base::Status apply_workflow_decisions(WorkflowRun& run, const std::vector<std::string>& ids,
                                      model::DecisionState state, std::string_view reason);
base::Status renew_validity(WorkflowRun& run, const std::vector<std::string>& ids,
                            std::string_view reason);

// A standalone local review of the run under a new identity; decisions that no longer fit
// the run's evidence and policy are reset, stamped with the clock's time.
base::Result<model::Review> run_to_local_review(const WorkflowRun& run, const base::Clock& clock);

}  // namespace tallyport::workflow
