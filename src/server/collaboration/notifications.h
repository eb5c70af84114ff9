#pragma once

// A member's notifications in a room: the recent messages of others that the member has not
// read, and those that mention the member or reply to the member's messages, read or not.

#include <cstdint>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/collaboration/room.h"

namespace tallyport::server {

// What every caller passes.
inline constexpr std::uint64_t kNotificationLimit = 30;

// Newest first, at most `limit` (clamped to 1..50) `ChatNotification` objects.
api::ApiResult<base::json::Value::Array> chat_notifications(base::SqliteConnection& db,
                                                            const api::User& member,
                                                            const RoomId& room,
                                                            std::uint64_t limit);

// GET /api/chat/notifications after the handler's checks: {"notifications"}.
api::ApiResult<base::json::Value> list_chat_notifications_body(base::SqliteConnection& db,
                                                               const api::User& member,
                                                               const RoomId& room);

}  // namespace tallyport::server
