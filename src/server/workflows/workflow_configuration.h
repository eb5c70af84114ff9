#pragma once

// One shared workflow as a whole: read as its detail, its configuration replaced by an
// administrator, and the check of whether its candidate may be published.

#include <string_view>

#include "base/json/value.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/workflow_bodies.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"

namespace tallyport::server {

api::ApiResult<WorkflowDetail> get_workflow(WorkflowContext& ctx, std::string_view id);

// The run and the decision authors stay; a configuration other than the run's makes the run
// stale until the next preparation.
api::ApiResult<WorkflowDetail> configure_workflow(WorkflowContext& ctx, const api::User& caller,
                                                  std::string_view id,
                                                  const api::UpdateWorkflow& body);

// {candidate_digest, expected_digest, gate, publication_request, revision}.
api::ApiResult<base::json::Value> validate_workflow(WorkflowContext& ctx, std::string_view id);

}  // namespace tallyport::server
