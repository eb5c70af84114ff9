#pragma once

// The stored publication requests of shared workflows: reading rows into records, the reads
// the routes and the workflow views make, and the summary of a workflow's pending request.

#include <optional>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "server/api/api_error.h"
#include "server/api/publication_request.h"

namespace tallyport::server {

// Every request query selects these columns in this order.
inline constexpr std::string_view kRequestColumns =
    "id,workflow_id,requester_id,requester_name,requested_at,requested_revision,candidate_digest,"
    "note,status,resolved_by,resolver_name,resolved_at,resolution_note,release_id";
// Newest first; one more than a page shows, so that a client can tell there are more.
inline constexpr int kRequestPageRows = 101;

// A row selected with `kRequestColumns`; a column of another type or an unknown status is an
// error.
base::Result<api::PublicationRequest> map_publication_request_row(const base::SqliteStatement& row);

// The request of that workflow with that id: 404 for an id of another workflow.
api::ApiResult<api::PublicationRequest> load_publication_request(base::SqliteConnection& db,
                                                                 std::string_view workflow_id,
                                                                 std::string_view request_id);
// The newest request of the workflow, in any status.
api::ApiResult<std::optional<api::PublicationRequest>> latest_publication_request(
    base::SqliteConnection& db, std::string_view workflow_id);
api::ApiResult<std::optional<api::PublicationRequest>> find_pending_publication_request(
    base::SqliteConnection& db, std::string_view workflow_id);
// Up to `kRequestPageRows` requests of the workflow, newest first.
api::ApiResult<std::vector<api::PublicationRequest>> publication_request_page(
    base::SqliteConnection& db, std::string_view workflow_id);

// Stores a new pending request inside the caller's transaction; the database refuses a second
// pending one of the workflow and a second one of a member at one revision.
api::ApiResult<void> insert_publication_request(base::SqliteConnection& db,
                                                const api::PublicationRequest& request);

// All fourteen members, keys in byte order, absent members null.
base::json::Value serialize_publication_request(const api::PublicationRequest& request);
// Null, or the pending request's candidate_digest, id, requested_at, requester_id and
// requester_name.
api::ApiResult<base::json::Value> pending_request_summary(base::SqliteConnection& db,
                                                          std::string_view workflow_id);

}  // namespace tallyport::server
