#pragma once

// The four shared-investigation operations as they run under the store lock, after the caller
// has been authenticated and admitted: saving a revision (optionally submitted for team
// review), the list, loading the current revision, and the sightings of one indicator.

#include <cstddef>
#include <string_view>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "model/validation.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"

namespace tallyport::server {

// The largest compact review text a save stores.
inline constexpr std::size_t kMaxSharedReviewBytes = 24u * 1024 * 1024;

// {"id", "revision", "submitted"} of the revision just stored. The review is checked deeply
// with `services` before anything is written.
api::ApiResult<base::json::Value> save_shared_investigation(
    base::SqliteConnection& db, const api::User& caller, const api::Save& body,
    const base::Clock& clock, const model::ReviewValidationServices& services);

api::ApiResult<base::json::Value> list_shared_investigations(base::SqliteConnection& db);

// {"review", "revision"} of the current revision; 404 when it was never saved.
api::ApiResult<api::ApiResponse> load_shared_investigation(base::SqliteConnection& db,
                                                           std::string_view id);

// 422 unless the id is 64 hex digits; an indicator seen nowhere has no sightings.
api::ApiResult<base::json::Value> find_shared_sightings(base::SqliteConnection& db,
                                                        std::string_view indicator_id);

}  // namespace tallyport::server
