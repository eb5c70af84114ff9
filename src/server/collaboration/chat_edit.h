#pragma once

// PUT /api/chat/messages/{id}: the human author corrects a message under an optimistic
// version. An edit never adds mentions: it keeps those whose name still follows an "@".

#include <cstdint>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"
#include "server/collaboration/collaboration_state.h"

namespace tallyport::server {

// The handler's checks; the result carries the trimmed body.
api::ApiResult<api::EditMessageRequest> check_edit_request(std::int64_t id,
                                                           api::EditMessageRequest request);

// The stored entries, in order, that are objects whose text `name` follows an "@" in `text`.
base::json::Value filter_members_named_in_text(const base::json::Value& mentions,
                                               std::string_view text);

// {"message", "unchanged"}.
api::ApiResult<base::json::Value> edit_chat_message_body(base::SqliteConnection& db,
                                                         CollaborationState& state,
                                                         const api::User& editor, std::int64_t id,
                                                         const api::EditMessageRequest& request,
                                                         const base::Clock& clock,
                                                         const base::MonotonicClock& monotonic);

}  // namespace tallyport::server
