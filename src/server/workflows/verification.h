#pragma once

// A publisher's independent confirmation of decisions other members made on a shared
// workflow's current run, each pinned to the decision's fingerprint.

#include <string_view>

#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/workflow_bodies.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"

namespace tallyport::server {

api::ApiResult<WorkflowDetail> verify_indicators(WorkflowContext& ctx, const api::User& caller,
                                                 std::string_view id,
                                                 const api::VerifyRequest& body);

}  // namespace tallyport::server
