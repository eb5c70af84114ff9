#pragma once

// The team's list of shared workflows, and the creation of a new one by an administrator.

#include "base/json/value.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::server {

// {"workflows": one summary per workflow, by name then id}.
api::ApiResult<base::json::Value> list_workflows(WorkflowContext& ctx);

// The new workflow at revision 1 with its "workflow.create" audit row.
api::ApiResult<WorkflowDetail> create_workflow(WorkflowContext& ctx, const api::User& caller,
                                               const workflow::WorkflowConfig& config);

}  // namespace tallyport::server
