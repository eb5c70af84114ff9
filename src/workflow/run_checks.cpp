/*
 * Computes each answer afresh by handing the run to a free function; passing `*this` sends the
 * nested questions back through the virtual methods, so a derived class's remembered outcomes
 * serve them.
 */
#include "workflow/run_checks.h"

#include "model/json_record.h"
#include "workflow/publication_gate.h"
#include "workflow/validation.h"

namespace tallyport::workflow {

base::Status RunChecks::analysis(const WorkflowRun& run) const {
  return check_run_analysis(run, *this);
}

base::Status RunChecks::prepared(const WorkflowRun& run) const {
  // Only a run of the current analysis version may skip the comparison with a fresh analysis;
  // another goes through the full, overridable check.
  if (!is_current_analysis_version(run)) return analysis(run);
  return validate_workflow_run(run, executor_);
}

base::Status RunChecks::reproduced(const WorkflowRun& run) const {
  return check_saved_analysis(run, executor_);
}

// The long arrays are written on the workers: the same bytes, so the same digest.
std::string RunChecks::digest(const WorkflowRun& run) const {
  return model::compact_sha256(run, &executor_);
}

base::Result<PublicationGate> RunChecks::policy(const WorkflowRun& run) const {
  return evaluate_publication_policy(run, *this);
}

// Needs no executor, yet must equal `RunChecks::digest` for the same run.
std::string run_digest(const WorkflowRun& run) { return model::compact_sha256(run); }

}  // namespace tallyport::workflow
