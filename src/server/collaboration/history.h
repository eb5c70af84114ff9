#pragma once

// GET /api/chat/messages: one page of a room's messages older than a cursor, oldest first.

#include "base/json/value.h"
#include "base/sqlite.h"
#include "server/api/api_error.h"
#include "server/api/query.h"

namespace tallyport::server {

// The handler's checks: the workflow id and a positive `before`.
api::ApiResult<void> check_chat_history_query(const api::ChatHistoryQuery& query);

// After the budget charge: {"has_more", "messages", "next_before"}.
api::ApiResult<base::json::Value> chat_history_page(base::SqliteConnection& db,
                                                    const api::ChatHistoryQuery& query);

}  // namespace tallyport::server
