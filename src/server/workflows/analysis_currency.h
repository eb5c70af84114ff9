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
// The workflow has a run of the current analysis whose saved evidence this engine's analysis of
// its sources gives again. A run that a build reading its sources otherwise prepared (under the
// same analysis version) counts as one of another analysis: it is prepared again before it is
// reviewed or published, where checking it failed every request that read it.
bool run_of_current_analysis(const SharedWorkflow& workflow);
// The workflow has such a run of the current analysis that this engine reads otherwise: its
// preparation again carries the decisions whose evidence is unchanged.
bool run_read_otherwise(const SharedWorkflow& workflow);
// The stored configuration and the one embedded in the run have the same compact text.
bool prepared_from_current_config(const SharedWorkflow& workflow);

// Success without a run; otherwise 409 `prepare_required` for a run of another analysis, then
// for a run of another configuration.
api::ApiResult<void> require_current_analysis(const SharedWorkflow& workflow);

// The candidate digest of a run of the current analysis (also when its configuration changed);
// none without a run or for another analysis (`run_of_current_analysis`). A failed check is 500.
api::ApiResult<std::optional<std::string>> current_candidate_digest(const SharedWorkflow& workflow);

// 422 with the first failing rule's text. The ids "." and ".." pass here; creation refuses them
// after these rules.
api::ApiResult<void> validate_shared_workflow_config(const workflow::WorkflowConfig& config);

// The conflict answers of the workflow routes.
api::ApiError prepare_required(std::string_view message);

}  // namespace tallyport::server
