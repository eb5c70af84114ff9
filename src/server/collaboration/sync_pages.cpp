/*
 * Reads the three paged lists of a sync answer with one common scheme. Each reader selects rows
 * with an id above the cursor, picks the sort order from the cursor, fetches one row more than a
 * page holds, and lets `apply_cursor_rule` trim and order the result and set the next cursor.
 * Messages alone report older rows; the other two readers clear that flag. Edit events are trimmed
 * first and only then joined with their messages.
 */
#include "server/collaboration/sync_pages.h"

#include <algorithm>
#include <string>

#include "base/json/reader.h"
#include "server/api/json_fields.h"
#include "server/collaboration/chat_message.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

// The 101st row is never sent; its presence alone shows that the page was cut.
constexpr std::int64_t kFetchLimit = kSyncPageSize + 1;

// Cursor 0 needs descending order so that the limit keeps the newest rows. Any other cursor needs
// ascending order, or a client more than a page behind would skip the rows in between.
std::string_view direction(std::int64_t after) { return after == 0 ? "DESC" : "ASC"; }

// The cursor rule shared by the three readers, over rows already fetched in cursor order
// (at most 101): keep 100, put them oldest first, report what lies beyond.
template <typename Row, typename IdOf>
void apply_cursor_rule(std::vector<Row>& rows, std::int64_t after, SyncPage& page, IdOf id_of) {
  // With cursor 0 and ids 250 down to 150 fetched, 150 is dropped, the page runs 151 to 250,
  // `next` is 250 and `has_older` is set. With cursor 50 and ids 51 to 151, 151 is dropped, `next`
  // is 150 and `has_more` is set.
  const bool extra = rows.size() > kSyncPageSize;
  if (extra) rows.resize(kSyncPageSize);
  // Must follow the resize: the surplus row is the last one fetched, and after a reversal the cut
  // would remove the newest row.
  if (after == 0) std::reverse(rows.begin(), rows.end());
  // An empty page hands the client's own cursor back, so the next poll continues from the same
  // place.
  page.next = rows.empty() ? after : id_of(rows.back());
  page.has_more = extra && after > 0;
  page.has_older = extra && after == 0;
}

}  // namespace

api::ApiResult<SyncPage> activity_since(base::SqliteConnection& db, const RoomId& room,
                                        std::int64_t after) {
  // Details above the cap never leave the database; only their length does. The team room
  // reads every row, a workflow room its own through the workflow index.
  std::string text =
      "SELECT id,workflow_id,actor_id,actor_name,action,revision,created_at,content_hash,"
      "CASE WHEN length(CAST(details_json AS BLOB))<=?2 THEN details_json ELSE NULL END,"
      "length(CAST(details_json AS BLOB)) FROM audit WHERE id>?1";
  text += room ? " AND workflow_id=?4" : "";
  text += " ORDER BY id ";
  text += direction(after);
  text += " LIMIT ?3";
  TP_TRY_ASSIGN(auto query, sql::prepare(db, text));
  // The text contains ?4 only for a workflow room, so each branch binds exactly the parameters its
  // text has.
  TP_TRY_STATUS(api::sql_or_internal(
      room ? query.bind_exactly(after, kActivityDetailsBytes, kFetchLimit, *room)
           : query.bind_exactly(after, kActivityDetailsBytes, kFetchLimit)));
  std::vector<std::pair<std::int64_t, json::Value>> rows;
  for (;;) {
    TP_TRY_ASSIGN(const bool row, sql::step(query));
    if (!row) break;
    TP_TRY_ASSIGN(const std::int64_t id, sql::integer_at(query, 0));
    // The surplus row needs only a place in the vector. Stopping here spares the parsing of its
    // details, and unreadable details in it cannot fail a page that does not contain it.
    if (rows.size() == kSyncPageSize) {
      rows.emplace_back(id, json::Value());
      break;
    }
    TP_TRY_ASSIGN(auto workflow_id, sql::optional_text_at(query, 1));
    TP_TRY_ASSIGN(auto details_text, sql::optional_text_at(query, 8));
    // Measured on the BLOB cast, so it counts bytes and not characters. Details of 16384 bytes are
    // still sent, while 16385 bytes give the notice together with the true size.
    TP_TRY_ASSIGN(const std::int64_t details_bytes, sql::integer_at(query, 9));
    json::Value event{json::Value::Object{}};
    TP_TRY_ASSIGN(std::string action, sql::text_at(query, 4));
    TP_TRY_ASSIGN(std::string actor_id, sql::text_at(query, 2));
    TP_TRY_ASSIGN(std::string actor_name, sql::text_at(query, 3));
    TP_TRY_ASSIGN(std::string content_hash, sql::text_at(query, 7));
    TP_TRY_ASSIGN(std::string created_at, sql::text_at(query, 6));
    TP_TRY_ASSIGN(auto revision, sql::optional_integer_at(query, 5));
    if (details_text) {
      // Parsed so that the details are nested as JSON and not sent as a quoted string. One row
      // that does not parse fails the whole page, and the error names that row.
      auto details = json::parse_json_value(*details_text);
      if (!details) {
        return api::unreadable_document_answer("audit", "details_json", api::row_key("id", id));
      }
      event.set("details", std::move(*details));
    } else {
      json::Value notice{json::Value::Object{}};
      notice.set("summary", "Large event details are available through the full audit endpoint.");
      event.set("details", std::move(notice));
    }
    event.set("action", std::move(action));
    event.set("actor_id", std::move(actor_id));
    event.set("actor_name", std::move(actor_name));
    event.set("content_hash", std::move(content_hash));
    event.set("created_at", std::move(created_at));
    event.set("details_bytes", json::Value::integer(details_bytes));
    event.set("details_truncated", !details_text.has_value());
    event.set("id", json::Value::integer(id));
    event.set("revision", api::integer_or_null(revision));
    event.set("workflow_id", api::text_or_null(workflow_id));
    rows.emplace_back(id, std::move(event));
  }
  SyncPage page;
  apply_cursor_rule(rows, after, page, [](const auto& row) { return row.first; });
  // Clears what the cursor rule sets for a cut first page, as this list does not report older
  // rows.
  page.has_older = false;
  page.items.reserve(rows.size());
  for (auto& row : rows) page.items.push_back(std::move(row.second));
  return page;
}

api::ApiResult<SyncPage> messages_since(base::SqliteConnection& db, const RoomId& room,
                                        std::int64_t after) {
  std::string text = "SELECT ";
  text += kChatMessageColumns;
  text += " FROM chat_messages WHERE workflow_id IS ?1 AND id>?2 ORDER BY id ";
  text += direction(after);
  text += " LIMIT ?3";
  // The query compares with IS because the team room's workflow id is NULL, which an equals sign
  // would never match.
  TP_TRY_ASSIGN(auto query, sql::query(db, text, room, after, kFetchLimit));
  TP_TRY_ASSIGN(std::vector<json::Value> rows, read_chat_message_rows(query));
  SyncPage page;
  // The cursor is taken from the finished message, so the rows from `read_chat_message_rows` must
  // keep a numeric `id` member.
  apply_cursor_rule(rows, after, page, [](const json::Value& message) {
    return static_cast<std::int64_t>(message.find("id")->as_u64());
  });
  page.items = std::move(rows);
  return page;
}

api::ApiResult<SyncPage> edit_events_since(base::SqliteConnection& db, const RoomId& room,
                                           std::int64_t after) {
  std::string text =
      "SELECT id,message_id FROM chat_edit_events WHERE workflow_id IS ?1 AND id>?2 ORDER BY id ";
  text += direction(after);
  text += " LIMIT ?3";
  TP_TRY_ASSIGN(auto query, sql::query(db, text, room, after, kFetchLimit));
  std::vector<std::pair<std::int64_t, std::int64_t>> events;
  for (;;) {
    TP_TRY_ASSIGN(const bool row, sql::step(query));
    if (!row) break;
    TP_TRY_ASSIGN(const std::int64_t id, sql::integer_at(query, 0));
    TP_TRY_ASSIGN(const std::int64_t message_id, sql::integer_at(query, 1));
    events.emplace_back(id, message_id);
  }
  SyncPage page;
  // The cursor is the event's id, not the message's. Trimming before the loop below also means
  // that the surplus event's message is never loaded.
  apply_cursor_rule(events, after, page, [](const auto& event) { return event.first; });
  ChatMessageLoader loader(db);
  for (const auto& [event_id, message_id] : events) {
    // Two events may name one message: events 7 and 9 for message 3 give two items, both with its
    // present content. A message that fails to load fails the page.
    TP_TRY_ASSIGN(json::Value message, loader.load(message_id));
    json::Value event{json::Value::Object{}};
    event.set("event_id", json::Value::integer(event_id));
    event.set("message", std::move(message));
    page.items.push_back(std::move(event));
  }
  page.has_older = false;
  return page;
}

}  // namespace tallyport::server
