#include "workflow/run_checks.h"

#include "model/json_record.h"
#include "workflow/publication_gate.h"
#include "workflow/validation.h"

namespace tallyport::workflow {

base::Status RunChecks::analysis(const WorkflowRun& run) const {
  return check_run_analysis(run, *this);
}

base::Status RunChecks::reproduced(const WorkflowRun& run) const {
  return check_saved_analysis(run, executor_);
}

std::string RunChecks::digest(const WorkflowRun& run) const { return run_digest(run); }

base::Result<PublicationGate> RunChecks::policy(const WorkflowRun& run) const {
  return evaluate_publication_policy(run, *this);
}

std::string run_digest(const WorkflowRun& run) { return model::compact_sha256(run); }

}  // namespace tallyport::workflow
