#pragma once

#include <string_view>

#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// Tells clients to reload the agent list.
api::ApiResult<void> bump_agent_catalog_revision(base::SqliteConnection& db);

// Fails every queued or running job of the agent with the given error and drops its lease;
// jobs in other states are left alone.
api::ApiResult<void> fail_open_jobs_of_agent(base::SqliteConnection& db, std::string_view agent_id,
                                             std::string_view code, std::string_view message,
                                             const base::Clock& clock);

// Inside the caller's transaction that revokes `account`: for an agent identity, raises the
// catalogue revision and fails its open jobs; for a person, nothing.
api::ApiResult<void> fail_jobs_of_revoked_agent(base::SqliteConnection& db,
                                                const api::User& account, const base::Clock& clock);

}  // namespace tallyport::server
