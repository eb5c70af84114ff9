/*
 * Builds a member's notification list for one room from two sources: unread messages, and messages
 * recorded as mentioning or replying to the member, read or not. The member's read cursor
 * separates unread from read, and a single query merges both sources newest first. The body
 * function checks the room before asking for the list.
 */
#include "server/collaboration/notifications.h"

#include <algorithm>

#include "server/api/json_fields.h"
#include "server/collaboration/rooms.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

// The unread messages of others and the messages that concern the member, each list cut at the
// limit before they are merged, so neither walks further back than the answer needs.
constexpr std::string_view kNotifications =
    "SELECT m.id,m.actor_name,substr(m.body,1,240),m.created_at,m.id>?3,"
    "COALESCE(t.mentioned,0),COALESCE(t.replied,0),m.edited_at "
    "FROM chat_messages m LEFT JOIN chat_message_targets t "
    "ON t.user_id=?2 AND t.room_key=?6 AND t.message_id=m.id "
    "WHERE m.id IN ("
    "SELECT id FROM (SELECT id FROM chat_messages WHERE workflow_id IS ?1 AND id>?3 AND "
    "actor_id<>?2 AND created_at>=?4 ORDER BY id DESC LIMIT ?5) "
    "UNION ALL "
    "SELECT id FROM (SELECT t2.message_id AS id FROM chat_message_targets t2 JOIN chat_messages m2 "
    "ON m2.id=t2.message_id WHERE t2.user_id=?2 AND t2.room_key=?6 AND m2.actor_id<>?2 AND "
    "m2.created_at>=?4 ORDER BY t2.message_id DESC LIMIT ?5)) "
    "ORDER BY m.id DESC LIMIT ?5";

}  // namespace

// Messages by the member, or from before the member's own `created_at`, are left out of both
// sources.
api::ApiResult<json::Value::Array> chat_notifications(base::SqliteConnection& db,
                                                      const api::User& member, const RoomId& room,
                                                      std::uint64_t limit) {
  // 0 becomes 1 and 80 becomes 50. The lower bound matters also because SQLite takes a negative
  // LIMIT as no limit.
  const auto clamped = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, 50));
  TP_TRY_ASSIGN(const std::int64_t cursor, room_read_cursor(db, member.id, room));
  // With a limit of 5, each source offers its newest 5 ids, so at most 10 are merged and the
  // newest 5 returned; none of those can be missing, since each is among the newest 5 of its own
  // source. `UNION ALL` may yield an id twice, but `IN` still selects that message once.
  TP_TRY_ASSIGN(auto query, sql::query(db, kNotifications, room, member.id, cursor,
                                       member.created_at, clamped, room_key(room)));
  json::Value::Array out;
  for (;;) {
    TP_TRY_ASSIGN(const bool row, sql::step(query));
    if (!row) break;
    TP_TRY_ASSIGN(const std::int64_t id, sql::integer_at(query, 0));
    TP_TRY_ASSIGN(std::string actor_name, sql::text_at(query, 1));
    TP_TRY_ASSIGN(std::string preview, sql::text_at(query, 2));
    TP_TRY_ASSIGN(std::string created_at, sql::text_at(query, 3));
    // Computed in the query as id above the cursor: with a cursor of 70, message 71 is unread,
    // while 70 appears only if it concerns the member.
    TP_TRY_ASSIGN(const std::int64_t unread, sql::integer_at(query, 4));
    // A message without a target row for this member reads as 0 here and for the reply, through
    // the left join and `COALESCE`.
    TP_TRY_ASSIGN(const std::int64_t mention, sql::integer_at(query, 5));
    TP_TRY_ASSIGN(const std::int64_t reply, sql::integer_at(query, 6));
    TP_TRY_ASSIGN(auto edited_at, sql::optional_text_at(query, 7));
    json::Value item{json::Value::Object{}};
    item.set("actor_name", std::move(actor_name));
    item.set("created_at", std::move(created_at));
    item.set("edited_at", api::text_or_null(edited_at));
    item.set("mention", mention != 0);
    item.set("message_id", json::Value::integer(id));
    item.set("preview", std::move(preview));
    item.set("reply", reply != 0);
    item.set("unread", unread != 0);
    out.push_back(std::move(item));
  }
  return out;
}

api::ApiResult<json::Value> list_chat_notifications_body(base::SqliteConnection& db,
                                                         const api::User& member,
                                                         const RoomId& room) {
  // Only the outcome counts: an error for the room ends the request before the cursor or messages
  // are read.
  TP_TRY_STATUS(room_workflow_revision(db, room));
  TP_TRY_ASSIGN(json::Value::Array notifications,
                chat_notifications(db, member, room, kNotificationLimit));
  json::Value out{json::Value::Object{}};
  out.set("notifications", std::move(notifications));
  return out;
}

}  // namespace tallyport::server
