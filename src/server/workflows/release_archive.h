#pragma once

// The frozen ZIP of a release: built once while the release is published, stored with its row,
// and from then on only read (downloads, the published feed).

#include <string>

#include "base/executor.h"
#include "server/api/api_error.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::server {

// The engine's nine bundle members, zipped in name order with fixed dates and modes. A bundle
// the engine refuses is 422 with its text; a member name that could leave the archive's top
// level, or an archive that cannot be written, is 500.
api::ApiResult<std::string> build_release_zip(const workflow::WorkflowRun& run,
                                              const workflow::Release& release,
                                              const workflow::RunChecks& checks);
// The same for a release that `check_candidate_approval` has just made of `run`, which is not
// checked again. Each member is compressed on `executor` as it is made.
api::ApiResult<std::string> build_approved_release_zip(const workflow::WorkflowRun& run,
                                                       const workflow::Release& release,
                                                       base::Executor& executor);

}  // namespace tallyport::server
