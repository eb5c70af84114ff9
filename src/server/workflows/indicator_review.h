#pragma once

// Reviewers' work on a shared workflow's current run, at the server's time: decisions on up to
// 50,000 indicators at once, and renewal of their validity.

#include <string_view>

#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/workflow_bodies.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"

namespace tallyport::server {

inline constexpr std::size_t kMaxSelectedIndicators = 50'000;

// 422 "Select between 1 and 50,000 indicators." for an empty or longer list, counted as sent.
api::ApiResult<void> check_selection_size(std::size_t count);

api::ApiResult<WorkflowDetail> decide_indicators(WorkflowContext& ctx, const api::User& caller,
                                                 std::string_view id,
                                                 const api::DecisionRequest& body);

api::ApiResult<WorkflowDetail> renew_indicators(WorkflowContext& ctx, const api::User& caller,
                                                std::string_view id, const api::RenewRequest& body);

}  // namespace tallyport::server
