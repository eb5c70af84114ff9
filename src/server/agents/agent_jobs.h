#pragma once

// Agent jobs as the queue stores and shows them, and the shared operations that fail them:
// lazy expiry, single and per-agent failures, a room's listing and who may manage a job.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/collaboration/room.h"

namespace tallyport::server {

// The full column list of a job, 26 columns; `claim_id` (position 18) is selected, not read.
inline constexpr std::string_view kJobColumns =
    "id,agent_id,agent_name,kind,workflow_id,trigger_message_id,requester_id,requester_name,"
    "status,attempt,config_revision,context_json,context_revision,context_truncated,"
    "reply_client_id,reply_message_id,lease_token,lease_expires_at,claim_id,created_at,"
    "updated_at,started_at,finished_at,error_code,error_message,completion_hash";
// The same without the context, the lease token and the claim id, for jobs that are only shown.
inline constexpr std::string_view kPublicJobColumns =
    "id,agent_id,agent_name,kind,workflow_id,trigger_message_id,requester_id,requester_name,"
    "status,attempt,config_revision,'' AS context_json,context_revision,context_truncated,"
    "reply_client_id,reply_message_id,NULL AS lease_token,lease_expires_at,NULL AS claim_id,"
    "created_at,updated_at,started_at,finished_at,error_code,error_message,completion_hash";

// The most jobs a room's listing holds.
inline constexpr std::size_t kRoomJobListLimit = 125;
// Queued for more than this, a job fails as expired.
inline constexpr std::int64_t kQueuedJobExpirySeconds = 900;

struct AgentJobRow {
  std::int64_t id = 0;
  std::string agent_id;
  std::string agent_name;
  std::string kind;
  RoomId workflow_id;
  std::int64_t trigger_message_id = 0;
  std::string requester_id;
  std::string requester_name;
  std::string status;
  std::int64_t attempt = 0;
  std::int64_t config_revision = 0;
  std::string context_json;
  std::optional<std::int64_t> context_revision;
  bool context_truncated = false;
  std::string reply_client_id;
  std::optional<std::int64_t> reply_message_id;
  std::optional<std::string> lease_token;
  std::optional<std::string> lease_expires_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> completion_hash;

  // The current row of a statement that selected `kJobColumns` or `kPublicJobColumns`.
  static base::Result<AgentJobRow> from_row(const base::SqliteStatement& row);
  // The `AgentJob` answer: keys in byte order, never the context, lease or claim.
  base::json::Value to_json() const;
};

// 404 for an id without a job.
api::ApiResult<AgentJobRow> load_agent_job(base::SqliteConnection& db, std::int64_t id);

api::ApiResult<std::int64_t> read_agent_catalog_revision(base::SqliteConnection& db);

// Fails queued jobs idle for more than 900 seconds and running jobs whose lease has passed.
api::ApiResult<void> expire_stale_agent_jobs(base::SqliteConnection& db, const base::Clock& clock);

// Fails the job when it is queued or running; succeeds either way.
api::ApiResult<void> fail_agent_job(base::SqliteConnection& db, const AgentJobRow& job,
                                    std::string_view code, std::string_view message,
                                    const base::Clock& clock);

// Fails every queued or running job of the agent with the given error and drops its lease.
api::ApiResult<void> fail_open_jobs_of_agent(base::SqliteConnection& db, std::string_view agent_id,
                                             std::string_view code, std::string_view message,
                                             const base::Clock& clock);

// After the expiry sweep: the room's queued and running jobs with its 25 most recently updated
// others, at most 125, by id.
api::ApiResult<base::json::Value::Array> list_room_agent_jobs(base::SqliteConnection& db,
                                                              const RoomId& room,
                                                              const base::Clock& clock);

// Only the requesting human or an administrator may cancel or retry a job.
api::ApiResult<void> authorize_job_manager(const api::User& caller, const AgentJobRow& job);

}  // namespace tallyport::server
