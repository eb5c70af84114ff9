#pragma once

// A member asks a named agent from chat: the mentions of the message, the queue's limits and
// the job with its frozen context, all inside the transaction of the chat send.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/collaboration/room.h"

namespace tallyport::server {

// Pending jobs at most: on the server, of one agent, asked by one member.
inline constexpr std::int64_t kPendingJobsTeam = 100;
inline constexpr std::int64_t kPendingJobsAgent = 10;
inline constexpr std::int64_t kPendingJobsMember = 5;
inline constexpr std::size_t kMaxMentions = 20;

// The mention entries {kind, name, user_id} of the ids in the order given: at most 20 distinct
// active members, no feed reader, and only agents that are available.
api::ApiResult<base::json::Value> resolve_chat_mentions(base::SqliteConnection& db,
                                                        const std::vector<std::string>& user_ids);

// 429 `agent_queue_full` when the server, the agent or the member has reached its limit.
api::ApiResult<void> check_agent_capacity(base::SqliteConnection& db, const std::string& agent_id,
                                          const std::string& requester_id);

// Queues one job for the message, with its frozen context, marks the message with the request
// and audits it; returns the job as `AgentJob` JSON.
api::ApiResult<base::json::Value> request_agent_reply(
    base::SqliteConnection& db, const api::User& requester, const std::string& agent_id,
    std::int64_t trigger_message_id, const RoomId& room, std::optional<std::int64_t> revision,
    const base::Clock& clock);

// The job a message asked for as `AgentJob` JSON; null when it asked none.
api::ApiResult<base::json::Value> find_job_by_trigger_message(base::SqliteConnection& db,
                                                              std::int64_t message_id);

}  // namespace tallyport::server
