#pragma once

// The four publication request routes: the list, filing by a reviewer, and approval (which
// publishes) or rejection by a publisher. A call repeated after its answer was lost is known
// from what the first one stored and answered again without a second change.

#include <string_view>

#include "base/json/value.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/workflow_bodies.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"

namespace tallyport::server {

// {"has_more", "requests"}: up to 100 requests of the workflow, newest first.
api::ApiResult<base::json::Value> list_publication_requests(WorkflowContext& ctx,
                                                            std::string_view id);

api::ApiResult<WorkflowDetail> request_publication(WorkflowContext& ctx, const api::User& caller,
                                                   std::string_view id,
                                                   const api::PublishRequest& body);

api::ApiResult<WorkflowDetail> approve_publication(WorkflowContext& ctx, const api::User& caller,
                                                   std::string_view id, std::string_view request_id,
                                                   const api::PublishRequest& body);

api::ApiResult<WorkflowDetail> reject_publication(WorkflowContext& ctx, const api::User& caller,
                                                  std::string_view id, std::string_view request_id,
                                                  const api::RejectRequest& body);

}  // namespace tallyport::server
