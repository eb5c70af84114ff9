#pragma once

// Whether a shared workflow's saved run may still be reviewed and published: it must come from
// the analysis this server runs and from the configuration stored now.

#include <optional>
#include <string>

#include "server/api/api_error.h"
#include "server/workflows/shared_workflow.h"
#include "workflow/records/workflow_config.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::server {

// The run's review was made by the current workflow analysis ("workflow-analysis-1").
bool of_current_analysis(const workflow::WorkflowRun& run);
// The stored configuration and the one embedded in the run have the same compact text.
bool prepared_from_current_config(const SharedWorkflow& workflow);

// Success without a run; otherwise 409 `prepare_required` for a run of another analysis, then
// for a run of another configuration.
api::ApiResult<void> require_current_analysis(const SharedWorkflow& workflow);

// The candidate digest of a run of the current analysis (also when its configuration changed);
// none without a run or for another analysis. A failed check is 500.
api::ApiResult<std::optional<std::string>> current_candidate_digest(const SharedWorkflow& workflow);

// 422 with the first failing rule's text. The ids "." and ".." pass here; creation refuses them
// after these rules.
api::ApiResult<void> validate_shared_workflow_config(const workflow::WorkflowConfig& config);

// The conflict answers of the workflow routes.
api::ApiError prepare_required(std::string_view message);

}  // namespace tallyport::server
