#pragma once

// A new run of a shared workflow from one complete snapshot of each configured source,
// evaluated at the server's time against the newest release.

#include <string_view>

#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/workflow_bodies.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"

namespace tallyport::server {

inline constexpr std::size_t kMaxPrepareInputs = 200;

api::ApiResult<WorkflowDetail> prepare_workflow(WorkflowContext& ctx, const api::User& caller,
                                                std::string_view id, api::PrepareRequest body);

}  // namespace tallyport::server
