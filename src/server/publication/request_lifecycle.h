#pragma once

// How a publication request leaves `pending`: approved when its candidate is published,
// rejected by a publisher, or outdated by a save after which it no longer matches the
// workflow. Every operation runs inside the caller's transaction.

#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/publication_request.h"
#include "server/workflows/shared_workflow.h"
#include "workflow/records/release.h"

namespace tallyport::server {

inline constexpr std::string_view kOutdatedRequestNote =
    "The reviewed candidate or workflow configuration changed. Review and submit the current "
    "candidate for approval.";

// Moves a pending request to `status`; 409 `publication_request_closed` when it is pending no
// longer.
api::ApiResult<void> resolve_publication_request(
    base::SqliteConnection& db, const api::PublicationRequest& request, const api::User& actor,
    api::PublicationStatus status, std::string_view note,
    const std::optional<std::string>& release_id, const base::Clock& clock);

// `digest` is the workflow's current candidate digest.
api::ApiResult<void> check_request_candidate(const SharedWorkflow& workflow,
                                             std::string_view digest);
// The workflow's publication gate passes.
api::ApiResult<void> require_passing_gate(const SharedWorkflow& workflow, const base::Clock& clock);

// After a publication's save: the workflow's pending request, if any, becomes approved with
// `release`. A pending request for another candidate fails the publication.
api::ApiResult<void> approve_pending_request(base::SqliteConnection& db,
                                             const SharedWorkflow& workflow, const api::User& actor,
                                             const workflow::Release& release,
                                             std::string_view note, const base::Clock& clock);

// After every save: the pending request, if any, becomes outdated when the run is gone, of
// another configuration or analysis, or has another candidate digest.
api::ApiResult<void> outdate_pending_request(base::SqliteConnection& db,
                                             const SharedWorkflow& workflow, const api::User& actor,
                                             const base::Clock& clock);

bool candidate_digest_equals(std::string_view digest, const workflow::Release& release);

// The stored text of a release of the workflow.
base::Result<std::string> query_release_json(base::SqliteConnection& db,
                                             std::string_view release_id,
                                             std::string_view workflow_id);

}  // namespace tallyport::server
