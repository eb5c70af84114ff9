#pragma once

// POST /api/chat/messages: a member posts a message to a room, perhaps replying to one,
// attaching an indicator of the room's workflow, mentioning members and asking one agent. A
// retry with the same client message id and the same content is answered with what was stored.

#include <string>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"
#include "server/collaboration/collaboration_state.h"

namespace tallyport::server {

// The request after the handler: its body trimmed and its mentions sorted.
struct ChatSend {
  api::MessageRequest request;
};

// The handler's checks, in order; the result carries the normalised request.
api::ApiResult<ChatSend> check_send_request(api::MessageRequest request);

// SHA-256 hex of the compact JSON of the normalised request (sorted keys; `agent_id` only when
// given, `mention_user_ids` only when not empty).
std::string chat_request_hash(const api::MessageRequest& normalised);

// The attachment {"id","kind","value"} of an indicator of the room workflow's current run.
api::ApiResult<base::json::Value> resolve_indicator_reference(base::SqliteConnection& db,
                                                              const RoomId& room,
                                                              const std::string& indicator_id);

// {"agent_job", "deduplicated", "message"}.
api::ApiResult<base::json::Value> send_chat_message_body(
    base::SqliteConnection& db, CollaborationState& state, const api::User& sender,
    const ChatSend& send, const base::Clock& clock, const base::MonotonicClock& monotonic);

}  // namespace tallyport::server
