/*
 * Maintains chat_message_targets, where a row for a member, room and message carries one flag for
 * a mention and one for a reply. create_chat_target_index builds the table and fills it from
 * stored messages when it was absent. After that record_message_targets and
 * replace_mention_targets keep it current. Because both flags share a row, writes merge into what
 * is there. These two functions open no transaction of their own, so the caller must hold one.
 */
#include "server/collaboration/chat_targets.h"

#include <algorithm>
#include <string>

#include "server/store/schema_batch.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

// The script opens a transaction and leaves it open. create_chat_target_index appends the fills
// and the COMMIT, so a new table and its contents appear together.
constexpr std::string_view kCreate = R"sql(BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS chat_message_targets(
  user_id TEXT NOT NULL,
  room_key TEXT NOT NULL,
  message_id INTEGER NOT NULL REFERENCES chat_messages(id),
  mentioned INTEGER NOT NULL CHECK(mentioned IN (0,1)),
  replied INTEGER NOT NULL CHECK(replied IN (0,1)),
  PRIMARY KEY(user_id,room_key,message_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS chat_message_targets_message_idx ON chat_message_targets(message_id);
CREATE INDEX IF NOT EXISTS chat_room_unread_idx ON chat_messages(workflow_id,id,actor_id,created_at);
CREATE INDEX IF NOT EXISTS chat_room_author_idx ON chat_messages(workflow_id,actor_id,id);
CREATE INDEX IF NOT EXISTS chat_room_start_idx ON chat_messages(workflow_id,created_at,actor_id);
)sql";

// Only a mention entry that is an object with a text `user_id` names a member.
constexpr std::string_view kFillMentions = R"sql(
INSERT OR IGNORE INTO chat_message_targets(user_id,room_key,message_id,mentioned,replied)
  SELECT u, k, id, 1, 0 FROM (
    SELECT CASE WHEN e.type='object' THEN json_extract(e.value,'$.user_id') END AS u,
           CASE WHEN m.workflow_id IS NULL THEN 'team' ELSE 'workflow:'||m.workflow_id END AS k,
           m.id AS id
    FROM chat_messages m, json_each(m.mentions_json) e
    WHERE json_valid(m.mentions_json) AND json_type(m.mentions_json)='array')
  WHERE typeof(u)='text';
)sql";

// Runs after the mention fill, so a row may already exist. The conflict clause touches `replied`
// alone and keeps the mention flag. `WHERE true` is needed by SQLite's parser, which would
// otherwise read `ON` as a join condition.
constexpr std::string_view kFillReplies = R"sql(
INSERT INTO chat_message_targets(user_id,room_key,message_id,mentioned,replied)
  SELECT p.actor_id,
         CASE WHEN m.workflow_id IS NULL THEN 'team' ELSE 'workflow:'||m.workflow_id END, m.id, 0, 1
  FROM chat_messages m JOIN chat_messages p ON p.id=m.reply_to WHERE true
  ON CONFLICT(user_id,room_key,message_id) DO UPDATE SET replied=1;
)sql";

// MAX keeps a flag that is already set: a row with flags 1,0 that meets 0,1 becomes 1,1. Repeating
// a write changes nothing.
constexpr std::string_view kUpsert =
    "INSERT INTO chat_message_targets(user_id,room_key,message_id,mentioned,replied) "
    "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(user_id,room_key,message_id) DO UPDATE SET "
    "mentioned=MAX(mentioned,excluded.mentioned),replied=MAX(replied,excluded.replied)";

api::ApiResult<void> mark_mentions(base::SqliteConnection& db, std::int64_t message_id,
                                   const std::string& key, const json::Value& mentions) {
  if (!mentions.is_array()) return {};
  TP_TRY_ASSIGN(auto upsert, sql::prepare(db, kUpsert));
  for (const json::Value& entry : mentions.as_array()) {
    const json::Value* user_id = entry.is_object() ? entry.find("user_id") : nullptr;
    // Malformed entries are skipped, as in the fill script, so one bad entry does not fail the
    // message.
    if (!user_id || !user_id->is_string()) continue;
    TP_TRY_STATUS(sql::rebind(upsert, user_id->as_string(), key, message_id, 1, 0));
    TP_TRY_STATUS(sql::run(upsert));
  }
  return {};
}

}  // namespace

base::Status create_chat_target_index(base::SqliteConnection& db) {
  // Read before the script runs, because the script itself creates the table. No columns means no
  // table yet, and so a fill is due.
  TP_TRY_ASSIGN(auto targets, table_column_names(db, "chat_message_targets"));
  TP_TRY_ASSIGN(auto messages, table_column_names(db, "chat_messages"));
  const bool has_mentions =
      std::find(messages.begin(), messages.end(), "mentions_json") != messages.end();
  std::string script(kCreate);
  if (targets.empty()) {
    // Without a mentions_json column the mention fill could not be prepared, so it is left out.
    if (has_mentions) script += kFillMentions;
    script += kFillReplies;
  }
  script += "COMMIT;\n";
  return run_schema_batch(db, script, "Index chat mentions and replies");
}

api::ApiResult<void> record_message_targets(base::SqliteConnection& db, std::int64_t message_id,
                                            const RoomId& room, const json::Value& mentions,
                                            std::optional<std::int64_t> reply_to) {
  // The key must be spelled as in the fill scripts, 'team' or 'workflow:' plus the id, or one
  // room's rows would split over two keys.
  const std::string key = room_key(room);
  TP_TRY_STATUS(mark_mentions(db, message_id, key, mentions));
  if (!reply_to) return {};
  TP_TRY_ASSIGN(auto parent,
                sql::query(db, "SELECT actor_id FROM chat_messages WHERE id=?1", *reply_to));
  TP_TRY_ASSIGN(const bool found, sql::step(parent));
  if (!found) return {};
  TP_TRY_ASSIGN(const std::string author, sql::text_at(parent, 0));
  return sql::execute(db, kUpsert, author, key, message_id, 0, 1);
}

// Clears, marks again, then deletes rows with no flag left. If A was mentioned, B was mentioned
// and replied to, and the new list names C, then A's row goes, B's stays with 0,1 and C gets 1,0.
api::ApiResult<void> replace_mention_targets(base::SqliteConnection& db, std::int64_t message_id,
                                             const RoomId& room, const json::Value& mentions) {
  TP_TRY_STATUS(sql::execute(db, "UPDATE chat_message_targets SET mentioned=0 WHERE message_id=?1",
                             message_id));
  TP_TRY_STATUS(mark_mentions(db, message_id, room_key(room), mentions));
  return sql::execute(
      db, "DELETE FROM chat_message_targets WHERE message_id=?1 AND mentioned=0 AND replied=0",
      message_id);
}

}  // namespace tallyport::server
