/*
 * Brings the chat tables to schema version 7 with a single SQL script. The function opens the
 * transaction and adds missing columns, and `kChatTables` creates the tables and ends with COMMIT,
 * so the two parts only work joined in that order.
 */
#include "server/collaboration/chat_schema.h"

#include <algorithm>
#include <string>

#include "server/store/schema_batch.h"

namespace tallyport::server {

namespace {

// `user_version` is set inside the transaction, so the new number is committed only along with the
// tables and columns.
constexpr std::string_view kChatTables = R"sql(
CREATE TABLE IF NOT EXISTS chat_edit_events(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL REFERENCES chat_messages(id),
  workflow_id TEXT REFERENCES workflows(id),
  actor_id TEXT NOT NULL REFERENCES users(id),
  edited_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS chat_edit_room_idx ON chat_edit_events(workflow_id,id);
CREATE TABLE IF NOT EXISTS chat_room_reads(
  actor_id TEXT NOT NULL REFERENCES users(id),
  room_key TEXT NOT NULL,
  last_read_id INTEGER NOT NULL DEFAULT 0 CHECK(last_read_id >= 0),
  updated_at TEXT NOT NULL,
  PRIMARY KEY(actor_id,room_key));
PRAGMA user_version=7;
COMMIT;
)sql";

}  // namespace

base::Status upgrade_chat_schema(base::SqliteConnection& db) {
  // The column list is read outside the transaction, before anything is written.
  TP_TRY_ASSIGN(auto columns, table_column_names(db, "chat_messages"));
  // SQLite has no IF NOT EXISTS for ADD COLUMN, so existing columns must be skipped here for the
  // script to be repeatable.
  auto has = [&](std::string_view name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
  };
  std::string script = "BEGIN IMMEDIATE;\n";
  if (!has("edited_at")) script += "ALTER TABLE chat_messages ADD COLUMN edited_at TEXT;\n";
  if (!has("edit_version")) {
    // Existing rows read as version 0, which their first edit must then expect.
    script += "ALTER TABLE chat_messages ADD COLUMN edit_version INTEGER NOT NULL DEFAULT 0;\n";
  }
  script += kChatTables;
  return run_schema_batch(db, script, "Upgrade chat notifications and message editing");
}

}  // namespace tallyport::server
