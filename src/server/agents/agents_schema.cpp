/*
 * Brings a database to the agent schema with one SQL script. Probing the live tables decides which
 * ALTER TABLE statements go in, because SQLite has no ADD COLUMN IF NOT EXISTS; the tables,
 * indexes and version number follow as fixed text that can be repeated. The finished script goes
 * to run_schema_batch in one call.
 */
#include "server/agents/agents_schema.h"

#include <algorithm>
#include <string>

#include "server/store/schema_batch.h"

namespace tallyport::server {

namespace {

struct AddedColumn {
  std::string_view table;
  std::string_view name;
  std::string_view declaration;
};

// SQLite adds a NOT NULL column only with a default that is not NULL, so existing rows read as
// 'human' or '[]' here; the two nullable columns read as NULL in them.
constexpr AddedColumn kAddedColumns[] = {
    {"users", "kind",
     "TEXT NOT NULL DEFAULT 'human' CHECK(kind IN ('human','managed_agent','external_agent'))"},
    {"chat_messages", "actor_kind", "TEXT NOT NULL DEFAULT 'human'"},
    {"chat_messages", "mentions_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"chat_messages", "agent_json", "TEXT"},
    {"chat_messages", "agent_request_json", "TEXT"},
};

// The UNIQUE rules shape the queue: a trigger message has at most one job, and an agent uses a
// claim_id once. Jobs without a claim or a reply do not collide, since SQLite counts NULLs as
// distinct. The version is set inside the transaction, so it changes only together with the
// tables.
constexpr std::string_view kAgentTables = R"sql(
CREATE TABLE IF NOT EXISTS agents(
  user_id TEXT PRIMARY KEY REFERENCES users(id),
  kind TEXT NOT NULL CHECK(kind IN ('managed','external')),
  enabled INTEGER NOT NULL CHECK(enabled IN (0,1)),
  description TEXT NOT NULL,
  endpoint TEXT,
  model TEXT,
  instructions TEXT NOT NULL,
  api_key TEXT,
  max_output_tokens INTEGER NOT NULL,
  token_limit_field TEXT NOT NULL,
  config_revision INTEGER NOT NULL CHECK(config_revision>0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS agent_catalog(
  id INTEGER PRIMARY KEY CHECK(id=1),
  revision INTEGER NOT NULL);
INSERT OR IGNORE INTO agent_catalog VALUES(1,0);
CREATE TABLE IF NOT EXISTS agent_jobs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  agent_id TEXT NOT NULL REFERENCES agents(user_id),
  agent_name TEXT NOT NULL,
  kind TEXT NOT NULL,
  workflow_id TEXT REFERENCES workflows(id),
  trigger_message_id INTEGER NOT NULL UNIQUE REFERENCES chat_messages(id),
  requester_id TEXT NOT NULL REFERENCES users(id),
  requester_name TEXT NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('queued','running','succeeded','failed','cancelled')),
  attempt INTEGER NOT NULL CHECK(attempt BETWEEN 1 AND 3),
  config_revision INTEGER NOT NULL,
  context_json TEXT NOT NULL,
  context_revision INTEGER,
  context_truncated INTEGER NOT NULL,
  reply_client_id TEXT NOT NULL UNIQUE,
  reply_message_id INTEGER UNIQUE REFERENCES chat_messages(id),
  lease_token TEXT,
  lease_expires_at TEXT,
  claim_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  started_at TEXT,
  finished_at TEXT,
  error_code TEXT,
  error_message TEXT,
  completion_hash TEXT,
  UNIQUE(agent_id,claim_id));
CREATE INDEX IF NOT EXISTS agent_jobs_queue ON agent_jobs(status,kind,id);
CREATE INDEX IF NOT EXISTS agent_jobs_room ON agent_jobs(workflow_id,id);
CREATE INDEX IF NOT EXISTS agent_jobs_active_room ON agent_jobs(workflow_id,status,id);
CREATE INDEX IF NOT EXISTS agent_jobs_updated_room ON agent_jobs(workflow_id,updated_at DESC,id DESC);
PRAGMA user_version=5;
COMMIT;
)sql";

}  // namespace

base::Result<bool> table_has_column(base::SqliteConnection& db, std::string_view table,
                                    std::string_view column) {
  TP_TRY_ASSIGN(auto names, table_column_names(db, table));
  return std::find(names.begin(), names.end(), column) != names.end();
}

base::Status migrate_agents_schema(base::SqliteConnection& db) {
  // Every probe runs before anything is written.
  std::string script = "BEGIN IMMEDIATE;\n";
  // With only users.kind present, for example, the script gets the four chat_messages statements
  // and no other ALTER TABLE.
  for (const AddedColumn& column : kAddedColumns) {
    TP_TRY_ASSIGN(bool present, table_has_column(db, column.table, column.name));
    if (present) continue;
    script += "ALTER TABLE ";
    script += column.table;
    script += " ADD COLUMN ";
    script += column.name;
    script += ' ';
    script += column.declaration;
    script += ";\n";
  }
  // This text ends with the COMMIT that closes the BEGIN IMMEDIATE above, so it must stay last: a
  // statement appended after it would run outside the transaction.
  script += kAgentTables;
  return run_schema_batch(db, script, "Upgrade named AI agent data");
}

}  // namespace tallyport::server
