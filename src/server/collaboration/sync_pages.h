#pragma once

// The paged parts of a sync answer: audit activity, chat messages and chat edit events of one
// room after the client's cursors. A cursor of 0 gives the newest page, any other the oldest
// page after it; every list runs oldest first.

#include <cstdint>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "server/api/api_error.h"
#include "server/collaboration/room.h"

namespace tallyport::server {

inline constexpr std::size_t kSyncPageSize = 100;
// Audit details longer than this are replaced by a notice in the feed.
inline constexpr std::size_t kActivityDetailsBytes = 16384;

struct SyncPage {
  base::json::Value::Array items;
  std::int64_t next = 0;
  bool has_more = false;
  bool has_older = false;
};

// The room's audit rows after `after`: in the team room every row, in a workflow room the
// rows of that workflow.
api::ApiResult<SyncPage> activity_since(base::SqliteConnection& db, const RoomId& room,
                                        std::int64_t after);

api::ApiResult<SyncPage> messages_since(base::SqliteConnection& db, const RoomId& room,
                                        std::int64_t after);

// Each event carries its message as it stands now.
api::ApiResult<SyncPage> edit_events_since(base::SqliteConnection& db, const RoomId& room,
                                           std::int64_t after);

}  // namespace tallyport::server
