#pragma once

// The work of the agent job routes: an external worker's claim, answer and failure report, and
// the members' listing, retry and cancel of a room's jobs. The caller holds the store lock and
// has checked the route's access class.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/query.h"

namespace tallyport::server {

inline constexpr std::uint64_t kJobListLimit = 100;

// {"job": null}, or {"context", "job", "lease_expires_at", "lease_token"}.
api::ApiResult<base::json::Value> claim_assigned_job_body(base::SqliteConnection& db,
                                                          const api::User& agent,
                                                          const std::string& claim_id,
                                                          const base::Clock& clock);
api::ApiResult<base::json::Value> complete_assigned_job_body(
    base::SqliteConnection& db, const api::User& agent, std::int64_t job_id,
    std::string_view lease_token, std::string body, const base::Clock& clock);
// The worker's own failure text is never passed here: the job shows a fixed one.
api::ApiResult<base::json::Value> fail_assigned_job_body(base::SqliteConnection& db,
                                                         const api::User& agent,
                                                         std::int64_t job_id,
                                                         std::string_view lease_token,
                                                         const base::Clock& clock);
api::ApiResult<base::json::Value> list_agent_jobs_body(base::SqliteConnection& db,
                                                       const api::AgentJobsQuery& query,
                                                       const base::Clock& clock);
api::ApiResult<base::json::Value> retry_agent_job_body(base::SqliteConnection& db,
                                                       const api::User& caller, std::int64_t job_id,
                                                       std::int64_t expected_attempt,
                                                       const base::Clock& clock);
api::ApiResult<base::json::Value> cancel_agent_job_body(base::SqliteConnection& db,
                                                        const api::User& caller,
                                                        std::int64_t job_id,
                                                        std::int64_t expected_attempt,
                                                        const base::Clock& clock);

}  // namespace tallyport::server
