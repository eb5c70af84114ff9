#pragma once

// Publishing a shared workflow's current candidate as a stored, immutable release: the one core
// of the publish route and of approving a publication request.

#include <string_view>

#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/workflow_bodies.h"
#include "server/workflows/shared_workflow.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"

namespace tallyport::server {

inline constexpr std::size_t kMaxPublicationNoteBytes = 8000;

// Inside the caller's transaction, after its load and revision check: re-checks the analysis,
// the digest and the gate, records the publisher as verifier of other members' decisions,
// stores the release with its frozen bundle, saves the workflow as the release's revision and
// approves a pending request. Answers the detail with the member `release`.
api::ApiResult<WorkflowDetail> publish_release(WorkflowContext& ctx, SharedWorkflow& workflow,
                                               const api::User& publisher,
                                               std::string_view expected_digest,
                                               std::string_view note);

// POST /api/workflows/{id}/publish: the note's size, then one write around `publish_release`.
api::ApiResult<WorkflowDetail> publish_workflow(WorkflowContext& ctx, const api::User& caller,
                                                std::string_view id,
                                                const api::PublishRequest& body);

}  // namespace tallyport::server
