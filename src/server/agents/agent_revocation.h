#pragma once

#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// Tells clients to reload the agent list.
api::ApiResult<void> bump_agent_catalog_revision(base::SqliteConnection& db);

// Inside the caller's transaction that revokes `account`: for an agent identity, raises the
// catalogue revision and fails its open jobs; for a person, nothing.
api::ApiResult<void> fail_jobs_of_revoked_agent(base::SqliteConnection& db,
                                                const api::User& account, const base::Clock& clock);

}  // namespace tallyport::server
