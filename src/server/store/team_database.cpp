#include "server/store/team_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/os_error.h"
#include "server/agents/agents_schema.h"
#include "server/collaboration/chat_schema.h"
#include "server/collaboration/chat_targets.h"
#include "server/investigations/shared_review_schema.h"
#include "server/publication/publication_requests_schema.h"
#include "server/store/schema_batch.h"

namespace tallyport::server {

namespace {

constexpr mode_t kPrivateMode = 0600;
constexpr const char* kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// The users table as every version from 2 on defines it; version 1 lacked roles of this list.
#define TP_USERS_COLUMNS                                                                        \
  "(id TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT NOT NULL CHECK(role IN "                 \
  "('feed_reader','viewer','reviewer','publisher','admin')), token_hash TEXT NOT NULL UNIQUE, " \
  "created_at TEXT NOT NULL, revoked_at TEXT)"

const std::string kCredentialRolesScript =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE users_v2" TP_USERS_COLUMNS
    ";"
    "INSERT INTO users_v2 SELECT id,name,role,token_hash,created_at,revoked_at FROM users;"
    "DROP TABLE users;"
    "ALTER TABLE users_v2 RENAME TO users;"
    "PRAGMA user_version=2;"
    "COMMIT;";

const std::string kBaseScript = R"sql(BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS users)sql" TP_USERS_COLUMNS R"sql(;
CREATE TABLE IF NOT EXISTS workflows(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK(revision > 0),
  config_json TEXT NOT NULL,
  run_json TEXT,
  actors_json TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS releases(
  id TEXT PRIMARY KEY,
  workflow_id TEXT NOT NULL REFERENCES workflows(id),
  revision INTEGER NOT NULL,
  actor_id TEXT NOT NULL REFERENCES users(id),
  note TEXT NOT NULL,
  created_at TEXT NOT NULL,
  release_json TEXT NOT NULL,
  run_json TEXT NOT NULL,
  bundle BLOB NOT NULL,
  content_hash TEXT NOT NULL,
  UNIQUE(workflow_id, revision));
CREATE TABLE IF NOT EXISTS audit(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workflow_id TEXT REFERENCES workflows(id),
  actor_id TEXT NOT NULL REFERENCES users(id),
  actor_name TEXT NOT NULL,
  action TEXT NOT NULL,
  revision INTEGER,
  created_at TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  details_json TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS decision_approvals(
  workflow_id TEXT NOT NULL REFERENCES workflows(id),
  indicator_id TEXT NOT NULL,
  decision_hash TEXT NOT NULL,
  author_id TEXT NOT NULL REFERENCES users(id),
  verifier_id TEXT NOT NULL REFERENCES users(id),
  approved_at TEXT NOT NULL,
  CHECK(author_id <> verifier_id),
  PRIMARY KEY(workflow_id,indicator_id,decision_hash));
CREATE INDEX IF NOT EXISTS audit_workflow_idx ON audit(workflow_id,id);
CREATE INDEX IF NOT EXISTS release_workflow_idx ON releases(workflow_id,revision);
CREATE INDEX IF NOT EXISTS workflow_recent_idx ON workflows(updated_at DESC,id);
CREATE TABLE IF NOT EXISTS chat_messages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_message_id TEXT NOT NULL,
  workflow_id TEXT REFERENCES workflows(id),
  actor_id TEXT NOT NULL REFERENCES users(id),
  actor_name TEXT NOT NULL,
  body TEXT NOT NULL CHECK(length(body) BETWEEN 1 AND 4000),
  created_at TEXT NOT NULL,
  indicator_json TEXT,
  reply_to INTEGER REFERENCES chat_messages(id),
  request_hash TEXT NOT NULL,
  UNIQUE(actor_id,client_message_id));
CREATE INDEX IF NOT EXISTS chat_room_id_idx ON chat_messages(workflow_id,id);
COMMIT;
)sql";

#undef TP_USERS_COLUMNS

// Times written by SQLite itself carry three fraction digits and a "Z".
const std::string kEnrichmentScript = R"sql(BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS workflow_enrichment(
  workflow_id TEXT PRIMARY KEY REFERENCES workflows(id) ON DELETE CASCADE,
  job_id TEXT NOT NULL,
  actor_id TEXT NOT NULL REFERENCES users(id),
  actor_name TEXT NOT NULL,
  review_sha256 TEXT NOT NULL,
  review_revision INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('running','succeeded','failed')),
  requested_at TEXT NOT NULL,
  finished_at TEXT,
  report_json TEXT,
  error_message TEXT);
UPDATE workflow_enrichment SET status='failed',
  finished_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'),
  error_message='The team server restarted before this lookup completed.'
  WHERE status='running';
PRAGMA user_version=8;
COMMIT;
)sql";

base::Status make_private(int fd) {
  if (::fchmod(fd, kPrivateMode) != 0) return base::os_error(errno);
  return base::Ok{};
}

// Creates the database file owner-only when it is missing and takes read access from others on
// it and on any side file left by an earlier run. SQLite gives the side files it creates the
// mode of the database file, so they are private from their first byte.
base::Status prepare_private_files(const std::filesystem::path& database) {
  base::UniqueFd main(::open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateMode));
  if (!main.valid()) return base::os_error(errno);
  TP_TRY_STATUS(make_private(main.get()));
  for (const char* suffix : kSideFileSuffixes) {
    const std::string side = database.string() + suffix;
    base::UniqueFd fd(::open(side.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) continue;
      return base::os_error(errno);
    }
    TP_TRY_STATUS(make_private(fd.get()));
  }
  return base::Ok{};
}

// The tables, indexes and triggers of `db` with their kinds, and each table's columns.
base::Result<std::set<std::string>> schema_entries(base::SqliteConnection& db) {
  std::set<std::string> entries;
  std::vector<std::string> tables;
  TP_TRY_ASSIGN(base::SqliteStatement objects,
                db.prepare("SELECT type,name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"));
  for (;;) {
    TP_TRY_ASSIGN(const bool row, objects.step());
    if (!row) break;
    const std::string type = objects.column_text(0);
    const std::string name = objects.column_text(1);
    entries.insert(type + " " + name);
    if (type == "table") tables.push_back(name);
  }
  for (const std::string& table : tables) {
    TP_TRY_ASSIGN(const std::vector<std::string> columns, table_column_names(db, table));
    for (const std::string& column : columns) entries.insert("column " + table + "." + column);
  }
  return entries;
}

// Whether a start would change anything in a database already at the current version: a table,
// index, trigger or column that this build's steps make is missing (a start cut short between
// steps), or rows are left that a step repairs. Compared with a database the steps make from
// nothing, in memory, so the steps stay the one statement of the schema.
base::Result<bool> migration_due(base::SqliteConnection& db) {
  TP_TRY_ASSIGN(base::SqliteConnection fresh,
                base::SqliteConnection::open(":memory:", base::sqlite_open::kReadWrite));
  TP_TRY_STATUS(migrate_team_database(fresh));
  TP_TRY_ASSIGN(const std::set<std::string> wanted, schema_entries(fresh));
  TP_TRY_ASSIGN(const std::set<std::string> present, schema_entries(db));
  if (!std::includes(present.begin(), present.end(), wanted.begin(), wanted.end())) return true;
  TP_TRY_ASSIGN(const std::int64_t running,
                db.query_int64("SELECT EXISTS(SELECT 1 FROM workflow_enrichment WHERE "
                               "status='running')"));
  TP_TRY_ASSIGN(const std::int64_t totals,
                db.query_int64("SELECT EXISTS(SELECT 1 FROM shared_review_totals)"));
  return running != 0 || totals == 0;
}

base::Status check_supported(std::int64_t version) {
  if (version > kTeamSchemaVersion || version < 0) {
    return base::Error(std::string(kUnsupportedSchemaMessage));
  }
  return base::Ok{};
}

}  // namespace

std::filesystem::path team_database_path(const std::filesystem::path& data_directory) {
  return data_directory / kTeamDatabaseFileName;
}

base::Result<std::int64_t> user_version_row(base::SqliteConnection& db) {
  return db.pragma_int64("user_version");
}

base::Status migrate_team_database(base::SqliteConnection& db) {
  TP_TRY_ASSIGN(const std::int64_t version, user_version_row(db));
  TP_TRY_STATUS(check_supported(version));
  // A current database is left unwritten, so that a server can start on a full disk.
  if (version == kTeamSchemaVersion) {
    TP_TRY_ASSIGN(const bool due, migration_due(db));
    if (!due) return base::Ok{};
  }
  if (version == 1) {
    // The rebuild drops and renames users, which other tables refer to; with foreign keys on,
    // the drop would delete through them.
    TP_TRY_STATUS(db.set_pragma("foreign_keys", "OFF"));
    auto rebuilt = db.execute(kCredentialRolesScript);
    if (!rebuilt) (void)db.execute("ROLLBACK;");
    TP_TRY_STATUS(db.set_pragma("foreign_keys", "ON"));
    if (!rebuilt) return std::move(rebuilt).error().context("Upgrade team credential roles");
  }
  TP_TRY_STATUS(run_schema_batch(db, kBaseScript));
  if (version < 5) TP_TRY_STATUS(migrate_agents_schema(db));
  TP_TRY_STATUS(upgrade_publication_requests_schema(db));
  TP_TRY_STATUS(upgrade_chat_schema(db));
  TP_TRY_STATUS(
      run_schema_batch(db, kEnrichmentScript, "Upgrade team reputation enrichment storage"));
  TP_TRY_STATUS(create_shared_review_tables(db));
  return create_chat_target_index(db);
}

base::Result<base::SqliteConnection> open_team_database(
    const std::filesystem::path& data_directory) {
  const std::filesystem::path path = team_database_path(data_directory);
  if (auto prepared = prepare_private_files(path); !prepared) {
    return std::move(prepared).error().context("Open the team database");
  }
  // No URI flag: a data directory whose path starts with "file:" must not be read as a URI.
  auto opened = base::SqliteConnection::open(path.string(), base::sqlite_open::kReadWrite |
                                                                base::sqlite_open::kCreate |
                                                                base::sqlite_open::kNoMutex);
  if (!opened) return std::move(opened).error().context("Open the team database");
  base::SqliteConnection db = std::move(opened).value();
  TP_TRY_STATUS(db.set_busy_timeout(std::chrono::milliseconds(kTeamBusyTimeoutMs)));
  // A schema this build does not know is refused before the switch to WAL rewrites the file's
  // header, so such a database is left exactly as it was.
  TP_TRY_ASSIGN(const std::int64_t version, user_version_row(db));
  TP_TRY_STATUS(check_supported(version));
  TP_TRY_STATUS(db.set_pragma("foreign_keys", "ON"));
  TP_TRY_STATUS(db.set_pragma("journal_mode", "WAL"));
  TP_TRY_STATUS(db.set_pragma("synchronous", "FULL"));
  // The server copies the log back into the database after an answer has gone, not inside the
  // commit that an answer waits for (a workflow's row is the size of its run).
  db.defer_checkpoints();
  // Every sync reads the counters of every room; a page cache that holds the chat indexes of a
  // large team keeps those reads out of the file.
  TP_TRY_STATUS(db.set_pragma("cache_size", std::int64_t{-65536}));
  TP_TRY_STATUS(migrate_team_database(db));
  if (::chmod(path.c_str(), kPrivateMode) != 0) return base::os_error(errno);
  return db;
}

}  // namespace tallyport::server
