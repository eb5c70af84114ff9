/*
 * Turns the state of a workflow's saved run into a yes or no for its callers, or into a 409
 * answer. The predicates are false without a run, and the gate asks them in a fixed order so that
 * the first failing one picks the message. The candidate digest depends on the analysis check
 * alone, so a changed configuration still yields one.
 */
#include "server/workflows/analysis_currency.h"

#include "model/json_record.h"
#include "workflow/candidate.h"
#include "workflow/validation.h"

namespace tallyport::server {

using api::ApiError;
using api::ApiResult;

bool of_current_analysis(const workflow::WorkflowRun& run) {
  return workflow::is_current_analysis_version(run);
}

bool run_of_current_analysis(const SharedWorkflow& workflow) {
  return workflow.run() && of_current_analysis(*workflow.run()) &&
         workflow.checks().reproduced(*workflow.run()).has_value();
}

bool run_read_otherwise(const SharedWorkflow& workflow) {
  // For a run of another analysis version, both this and `run_of_current_analysis` are false.
  return workflow.run() && of_current_analysis(*workflow.run()) &&
         !workflow.checks().reproduced(*workflow.run()).has_value();
}

bool prepared_from_current_config(const SharedWorkflow& workflow) {
  return workflow.run() &&
         model::to_compact(workflow.config) == model::to_compact(workflow.run()->workflow);
}

ApiError prepare_required(std::string_view message) {
  return {409, "prepare_required", std::string(message)};
}

ApiResult<void> require_current_analysis(const SharedWorkflow& workflow) {
  // The checks below would refuse a workflow that has no run yet, as `run_of_current_analysis` is
  // false for it.
  if (!workflow.run()) return {};
  // Must come before the next check, which such a run fails too: its message would hide that
  // decisions carry over.
  if (run_read_otherwise(workflow)) {
    return prepare_required(
        "Prepare complete source snapshots again before reviewing or publishing: this engine "
        "reads the saved run's sources otherwise. Decisions whose evidence is unchanged carry "
        "over.");
  }
  if (!run_of_current_analysis(workflow)) {
    return prepare_required(
        "Prepare complete source snapshots with this analysis version before reviewing or "
        "publishing.");
  }
  if (!prepared_from_current_config(workflow)) {
    return prepare_required(
        "Prepare complete source snapshots using the changed configuration before making "
        "further review decisions.");
  }
  return {};
}

ApiResult<std::optional<std::string>> current_candidate_digest(const SharedWorkflow& workflow) {
  // An empty optional is a success, so callers test the result first and then the optional.
  if (!run_of_current_analysis(workflow)) return std::optional<std::string>();
  (void)workflow.run_digest();  // worked out once for the checks below and the later steps
  auto digest = workflow::compute_candidate_digest(*workflow.run(), workflow.checks());
  if (!digest) return ApiError::internal(digest.error());
  return std::optional<std::string>(std::move(*digest));
}

ApiResult<void> validate_shared_workflow_config(const workflow::WorkflowConfig& config) {
  if (auto valid = workflow::validate_workflow_config(config, workflow::DotWorkflowIds::passed);
      !valid) {
    return ApiError::invalid_request_fmt(valid.error());
  }
  return {};
}

}  // namespace tallyport::server
