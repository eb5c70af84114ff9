#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "model/enums.h"
#include "model/review.h"
#include "service/review_service.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::workflow {

// Both change the run only when every selected indicator passed every check.
base::Status apply_workflow_decisions(WorkflowRun& run, const std::vector<std::string>& ids,
                                      model::DecisionState state, std::string_view reason,
                                      const RunChecks& checks);
base::Status renew_validity(WorkflowRun& run, const std::vector<std::string>& ids,
                            std::string_view reason, const RunChecks& checks);

// The ids of the indicators a decision names, in ascending byte order and each once: the given
// ids, with `all` every indicator's, and for each value every indicator whose canonical value
// it is, of whatever kind. Ids that name no indicator are left to `apply_workflow_decisions`.
// Fails with "Choose explicit --id, --value, or --all" when nothing is named, and with
// "No indicator has the canonical value '{}'" for a value that no indicator has.
base::Result<std::vector<std::string>> select_run_indicators(
    const WorkflowRun& run, const service::IndicatorSelection& selection);

// Renews at `at` (RFC 3339; kept as written as the run's new evaluation time) instead of the
// run's own evaluation time, which it may not precede; the same instant is accepted. A time
// that does not parse fails with the parser's reason alone. The run changes only on success.
base::Status renew_validity_at(WorkflowRun& run, std::string at,
                               const std::vector<std::string>& ids, std::string_view reason,
                               const RunChecks& checks);

// A standalone local review of the run under a new identity; decisions that no longer fit
// the run's evidence and policy are reset, stamped with the clock's time.
base::Result<model::Review> run_to_local_review(const WorkflowRun& run, const base::Clock& clock,
                                                base::Executor& executor);

}  // namespace tallyport::workflow
