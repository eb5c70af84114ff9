/*
 * Pages backwards through a room's messages by id. The query check needs no database; the page
 * function first has the room looked up, then selects newest first and reverses the rows for the
 * answer. The oldest id on a page is the cursor for the next one.
 */
#include "server/collaboration/history.h"

#include <algorithm>
#include <limits>
#include <string>

#include "server/collaboration/chat_message.h"
#include "server/collaboration/request_checks.h"
#include "server/collaboration/room.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

constexpr std::uint64_t kHistoryPage = 100;

}  // namespace

api::ApiResult<void> check_chat_history_query(const api::ChatHistoryQuery& query) {
  if (query.workflow_id) TP_TRY_STATUS(require_workflow_id(*query.workflow_id));
  if (query.before && *query.before < 1) {
    return api::ApiError::invalid_request("The history cursor must be a positive message ID.");
  }
  return {};
}

api::ApiResult<json::Value> chat_history_page(base::SqliteConnection& db,
                                              const api::ChatHistoryQuery& query) {
  TP_TRY_STATUS(room_workflow_revision(db, query.workflow_id));
  std::uint64_t size = kHistoryPage;
  // No limit gives 100, 0 gives 1 and 500 is cut to 100.
  if (query.limit) size = *query.limit == 0 ? 1 : std::min(*query.limit, kHistoryPage);
  // Without a cursor the page starts at the newest message; with one the index seeks to it.
  std::string text = "SELECT " + std::string(kChatMessageColumns) +
                     " FROM chat_messages WHERE workflow_id IS ?1 AND id<?2 ORDER BY id DESC "
                     "LIMIT ?3";
  // One extra row tells whether older messages remain: for a size of 20, a 21st row sets
  // `has_more`.
  const auto fetch = static_cast<std::int64_t>(size + 1);
  TP_TRY_ASSIGN(auto select,
                sql::query(db, text, query.workflow_id,
                           query.before.value_or(std::numeric_limits<std::int64_t>::max()), fetch));
  TP_TRY_ASSIGN(std::vector<json::Value> messages, read_chat_message_rows(select));
  const bool has_more = messages.size() > size;
  // Must come before the reversal, while the extra, oldest row is still last.
  if (has_more) messages.resize(size);
  std::reverse(messages.begin(), messages.end());
  json::Value out{json::Value::Object{}};
  out.set("has_more", has_more);
  // The front is now the oldest message. As the query takes ids strictly below the cursor, the
  // next page does not repeat it.
  out.set("next_before", messages.empty() ? json::Value() : *messages.front().find("id"));
  out.set("messages", json::Value::Array(std::move(messages)));
  return out;
}

}  // namespace tallyport::server
