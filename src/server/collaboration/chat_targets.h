#pragma once

// Which members each chat message concerns beyond its room's readers: those it mentions and
// the author of the message it replies to. The unread and mention counters of every sync and
// the notification lists read this table instead of walking every message's mention JSON; it
// holds exactly what the messages say (a row per member and message, with what concerns the
// member), kept in the transaction of every write that changes them.

#include <cstdint>
#include <optional>

#include "base/json/value.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "server/api/api_error.h"
#include "server/collaboration/room.h"

namespace tallyport::server {

// Creates the table and the covering index of the unread counts when missing and, when the
// table is new, fills it from the stored messages. Every statement is conditional, so running
// it again changes nothing.
base::Status create_chat_target_index(base::SqliteConnection& db);

// For a message just inserted: the members of its mention list, and the author of `reply_to`.
api::ApiResult<void> record_message_targets(base::SqliteConnection& db, std::int64_t message_id,
                                            const RoomId& room, const base::json::Value& mentions,
                                            std::optional<std::int64_t> reply_to);

// For an edited message: its mention list is now `mentions`; replies stay as they were.
api::ApiResult<void> replace_mention_targets(base::SqliteConnection& db, std::int64_t message_id,
                                             const RoomId& room, const base::json::Value& mentions);

}  // namespace tallyport::server
