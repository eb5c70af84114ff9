/*
 * Checks what opening a team database does to the file: a new file gets the whole schema, older
 * versions are brought up to version 8, missing parts at version 8 are restored, and unsupported
 * versions are refused. Most tests plant a state in a scratch directory, by raw SQL or by altering
 * a current database, close that connection, then open the directory again and inspect the result.
 * The expected tables and indexes near the top are the reference for the schema, so a schema
 * change has to be repeated there. Two dump helpers turn schema and rows into strings for
 * comparison.
 */
#include "server/store/team_database.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "server/agents/agents_schema.h"
#include "server/collaboration/chat_schema.h"
#include "server/collaboration/chat_targets.h"
#include "server/investigations/shared_review_schema.h"
#include "server/publication/publication_requests_schema.h"
#include "server/store/schema_batch.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::server {
namespace {

using base::SqliteConnection;
using tallyport::testing::ErrorText;

// Opening with these flags bypasses open_team_database, so a test can plant or read a state
// without setting off an upgrade.
constexpr int kRawFlags =
    base::sqlite_open::kReadWrite | base::sqlite_open::kCreate | base::sqlite_open::kNoMutex;

// Every table and its columns in declared order, as the schema defines them.
const std::map<std::string, std::vector<std::string>> kExpectedTables = {
    {"users", {"id", "name", "role", "token_hash", "created_at", "revoked_at", "kind"}},
    {"workflows",
     {"id", "name", "revision", "config_json", "run_json", "actors_json", "updated_at"}},
    {"releases",
     {"id", "workflow_id", "revision", "actor_id", "note", "created_at", "release_json", "run_json",
      "bundle", "content_hash"}},
    {"audit",
     {"id", "workflow_id", "actor_id", "actor_name", "action", "revision", "created_at",
      "content_hash", "details_json"}},
    {"decision_approvals",
     {"workflow_id", "indicator_id", "decision_hash", "author_id", "verifier_id", "approved_at"}},
    {"chat_messages",
     {"id", "client_message_id", "workflow_id", "actor_id", "actor_name", "body", "created_at",
      "indicator_json", "reply_to", "request_hash", "actor_kind", "mentions_json", "agent_json",
      "agent_request_json", "edited_at", "edit_version"}},
    {"agents",
     {"user_id", "kind", "enabled", "description", "endpoint", "model", "instructions", "api_key",
      "max_output_tokens", "token_limit_field", "config_revision", "created_at", "updated_at"}},
    {"agent_catalog", {"id", "revision"}},
    {"agent_jobs",
     {"id",
      "agent_id",
      "agent_name",
      "kind",
      "workflow_id",
      "trigger_message_id",
      "requester_id",
      "requester_name",
      "status",
      "attempt",
      "config_revision",
      "context_json",
      "context_revision",
      "context_truncated",
      "reply_client_id",
      "reply_message_id",
      "lease_token",
      "lease_expires_at",
      "claim_id",
      "created_at",
      "updated_at",
      "started_at",
      "finished_at",
      "error_code",
      "error_message",
      "completion_hash"}},
    {"publication_requests",
     {"sequence", "id", "workflow_id", "requester_id", "requester_name", "requested_at",
      "requested_revision", "candidate_digest", "note", "status", "resolved_by", "resolver_name",
      "resolved_at", "resolution_note", "release_id"}},
    {"chat_edit_events", {"id", "message_id", "workflow_id", "actor_id", "edited_at"}},
    {"chat_room_reads", {"actor_id", "room_key", "last_read_id", "updated_at"}},
    {"chat_message_targets", {"user_id", "room_key", "message_id", "mentioned", "replied"}},
    {"workflow_enrichment",
     {"workflow_id", "job_id", "actor_id", "actor_name", "review_sha256", "review_revision",
      "status", "requested_at", "finished_at", "report_json", "error_message"}},
    {"shared_reviews", {"id", "revision", "title", "updated_at"}},
    {"shared_review_versions", {"id", "revision", "review_json"}},
    {"shared_review_submissions", {"id", "revision", "actor_id", "submitted_at"}},
    {"shared_sightings", {"indicator_id", "id", "revision", "decision", "observations"}},
    {"shared_review_totals", {"id", "versions", "bytes"}},
};

// Kept in alphabetical order because expect_current_schema compares it with a query sorted by
// name. Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have names starting with
// sqlite_ and are filtered out there.
const std::vector<std::string> kExpectedIndexes = {
    "agent_jobs_active_room",
    "agent_jobs_queue",
    "agent_jobs_room",
    "agent_jobs_updated_room",
    "audit_workflow_idx",
    "chat_edit_room_idx",
    "chat_message_targets_message_idx",
    "chat_room_author_idx",
    "chat_room_id_idx",
    "chat_room_start_idx",
    "chat_room_unread_idx",
    "publication_request_pending_idx",
    "publication_request_workflow_idx",
    "release_workflow_idx",
    "workflow_recent_idx",
};

// Collects the first column of each row as text. It throws on errors because GoogleTest's fatal
// assertions can only be used in functions that return void.
std::vector<std::string> strings(SqliteConnection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = db.prepare(sql);
  if (!statement) throw std::runtime_error(statement.error().to_string());
  for (;;) {
    auto row = statement->step();
    if (!row) throw std::runtime_error(row.error().to_string());
    // A step has three outcomes: an error, true with a row to read, or false once the rows are
    // used up.
    if (!*row) break;
    out.push_back(statement->column_text(0));
  }
  return out;
}

std::vector<std::string> columns_of(SqliteConnection& db, const std::string& table) {
  auto columns = table_column_names(db, table);
  if (!columns) throw std::runtime_error(columns.error().to_string());
  return *columns;
}

std::int64_t integer(SqliteConnection& db, const std::string& sql) {
  auto value = db.query_int64(sql);
  if (!value) throw std::runtime_error(value.error().to_string());
  return *value;
}

// Every column of every table with its type, NOT NULL flag, default and key position, so two
// databases with the same dump have the same schema whatever road they took.
std::vector<std::string> schema_dump(SqliteConnection& db) {
  std::vector<std::string> out;
  for (const std::string& table :
       strings(db,
               "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
               "'sqlite_%' ORDER BY name")) {
    auto info = db.prepare(
        "SELECT name,type,\"notnull\",COALESCE(dflt_value,''),pk FROM "
        "pragma_table_info(?1)");
    EXPECT_OK(info->bind(1, table));
    while (*info->step()) {
      out.push_back(table + "." + info->column_text(0) + " " + info->column_text(1) + " " +
                    info->column_text(2) + " " + info->column_text(3) + " " + info->column_text(4));
    }
  }
  return out;
}

using tallyport::testing::read_file;

// GoogleTest builds a new fixture object for each test, so each has its own scratch directory.
// Within one test the directory outlives the connections, which is what lets a test close a
// database and start it again.
class TeamDatabaseIntegrationTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return dir_.path(); }
  std::filesystem::path db_path() const { return team_database_path(dir()); }

  // A database written by hand the way an older server left it.
  void write_raw(const std::string& script) {
    // The connection closes when this function returns, so the script's changes are in the file
    // before the test opens it again. The user_version set in the script decides where the upgrade
    // begins; without one it is SQLite's default of 0.
    auto db = SqliteConnection::open(db_path().string(), kRawFlags);
    ASSERT_OK(db);
    ASSERT_OK(db->execute(script));
  }

  // For tests in which the start must succeed. Those that expect a refusal call open_team_database
  // themselves to look at its error.
  SqliteConnection open_team() {
    auto db = open_team_database(dir());
    if (!db) throw std::runtime_error(db.error().to_string());
    return std::move(db).value();
  }

  void expect_current_schema(SqliteConnection& db) {
    EXPECT_EQ(integer(db, "PRAGMA user_version"), 8);
    std::map<std::string, std::vector<std::string>> tables;
    for (const std::string& table :
         strings(db,
                 "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                 "'sqlite_%'")) {
      // Tables are keyed by name, so the order of their creation does not matter, while a missing
      // or extra table fails the comparison. Columns are compared in order, since an INSERT
      // without a column list, as several tests use, relies on their positions.
      tables[table] = columns_of(db, table);
    }
    EXPECT_EQ(tables, kExpectedTables);
    EXPECT_EQ(strings(db,
                      "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                      "'sqlite_%' ORDER BY name"),
              kExpectedIndexes);
  }

  void expect_private(std::initializer_list<const char*> suffixes) {
    // The empty suffix stands for the database file, the others for its side files. The mask 07777
    // drops the file type but keeps the setuid, setgid and sticky bits, so the mode must be
    // exactly read and write for the owner.
    for (const char* suffix : suffixes) {
      struct stat st {};
      const std::string path = db_path().string() + suffix;
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
  }

  tallyport::testing::ScratchDir dir_{"tallyport-team-db-"};
};

TEST_F(TeamDatabaseIntegrationTest, FirstStartCreatesPrivateFilesAndTheWholeSchema) {
  // Under umask 022 new files would normally stay readable by group and others, so the 0600
  // checked below has to come from the code that opens the database. The umask belongs to the
  // whole process, hence the restore straight after.
  const mode_t previous = ::umask(022);
  SqliteConnection db = open_team();
  ::umask(previous);
  expect_current_schema(db);
  // Foreign key enforcement and the synchronous level are settings of the connection, so they must
  // be read through the one that open_team returned. WAL mode, in contrast, is recorded in the
  // file.
  EXPECT_EQ(integer(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(strings(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(integer(db, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(integer(db, "SELECT revision FROM agent_catalog WHERE id=1"), 0);
  // A write makes SQLite use both side files.
  ASSERT_OK(db.execute("INSERT INTO workflows VALUES('w','n',1,'{}',NULL,'{}','t')"));
  // The check needs db still open: SQLite normally removes both side files when the last
  // connection closes.
  expect_private({"", "-wal", "-shm"});
}

TEST_F(TeamDatabaseIntegrationTest, ExistingFilesReadableByOthersAreMadePrivate) {
  write_raw("CREATE TABLE t(x);");
  // chmod sets the mode whatever the umask is, so both files are certainly readable by others
  // before the start.
  ASSERT_EQ(::chmod(db_path().c_str(), 0644), 0);
  { std::ofstream(db_path().string() + "-wal"); }
  ASSERT_EQ(::chmod((db_path().string() + "-wal").c_str(), 0644), 0);
  SqliteConnection db = open_team();
  expect_private({"", "-wal"});
}

// Version 1 has a role CHECK without feed_reader and no kind column. SQLite cannot change a CHECK
// in place, so users has to be rebuilt, and the audit row that refers to u1 must come through that
// with its reference intact.
TEST_F(TeamDatabaseIntegrationTest, VersionOneRebuildsUsersWithFiveRolesAndKeepsRows) {
  write_raw(
      "CREATE TABLE users(id TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT NOT NULL "
      "CHECK(role IN ('viewer','reviewer','publisher','admin')), token_hash TEXT NOT NULL "
      "UNIQUE, created_at TEXT NOT NULL, revoked_at TEXT);"
      "CREATE TABLE workflows(id TEXT PRIMARY KEY, name TEXT NOT NULL, revision INTEGER NOT "
      "NULL CHECK(revision > 0), config_json TEXT NOT NULL, run_json TEXT, actors_json TEXT NOT "
      "NULL, updated_at TEXT NOT NULL);"
      "CREATE TABLE audit(id INTEGER PRIMARY KEY AUTOINCREMENT, workflow_id TEXT REFERENCES "
      "workflows(id), actor_id TEXT NOT NULL REFERENCES users(id), actor_name TEXT NOT NULL, "
      "action TEXT NOT NULL, revision INTEGER, created_at TEXT NOT NULL, content_hash TEXT NOT "
      "NULL, details_json TEXT NOT NULL);"
      "INSERT INTO users VALUES('u1','Ann','admin','h1','2026-01-01T00:00:00+00:00',NULL);"
      "INSERT INTO users VALUES('u2','Bob','viewer','h2','2026-01-02T00:00:00+00:00',"
      "'2026-01-03T00:00:00+00:00');"
      "INSERT INTO audit(actor_id,actor_name,action,created_at,content_hash,details_json) "
      "VALUES('u1','Ann','user.bootstrap','2026-01-01T00:00:00+00:00','x','{}');"
      "PRAGMA user_version=1;");
  SqliteConnection db = open_team();
  expect_current_schema(db);
  // Joining NULL with || makes the whole result NULL, so the nullable revoked_at goes through
  // COALESCE. Ann, who was not revoked, shows "-" in that place, and both users gain the kind
  // human.
  EXPECT_EQ(strings(db,
                    "SELECT id||'|'||name||'|'||role||'|'||token_hash||'|'||created_at||'|'||"
                    "COALESCE(revoked_at,'-')||'|'||kind FROM users ORDER BY id"),
            (std::vector<std::string>{
                "u1|Ann|admin|h1|2026-01-01T00:00:00+00:00|-|human",
                "u2|Bob|viewer|h2|2026-01-02T00:00:00+00:00|2026-01-03T00:00:00+00:00|human"}));
  EXPECT_EQ(integer(db, "SELECT COUNT(*) FROM audit WHERE actor_id='u1'"), 1);
  EXPECT_OK(
      db.execute("INSERT INTO users(id,name,role,token_hash,created_at) "
                 "VALUES('u3','Cy','feed_reader','h3','t')"));
  // SQLite reports an unnamed CHECK by its expression, so this message also pins the five roles
  // and their order in the rebuilt table.
  EXPECT_EQ(ErrorText(db.execute("INSERT INTO users(id,name,role,token_hash,created_at) "
                                 "VALUES('u4','Di','owner','h4','t')")),
            "CHECK constraint failed: role IN "
            "('feed_reader','viewer','reviewer','publisher','admin')");
  // Replacing a table that others refer to is where references can break. Enforcement must be on
  // afterwards, and foreign_key_check returns a row per violation, so an empty list means the
  // stored references still resolve.
  EXPECT_EQ(integer(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(strings(db, "PRAGMA foreign_key_check"), std::vector<std::string>{});

  // The same schema as a database that started new.
  const tallyport::testing::ScratchDir fresh_dir("tallyport-team-db-");
  auto fresh = open_team_database(fresh_dir.path());
  ASSERT_OK(fresh);
  EXPECT_EQ(schema_dump(db), schema_dump(*fresh));
}

TEST_F(TeamDatabaseIntegrationTest, ReopeningVersionEightFailsRunningEnrichmentsOnly) {
  {
    SqliteConnection db = open_team();
    // One lookup is left running and one has finished before the block closes the connection.
    // After a restart nothing would complete the running one, so the next start has to mark it
    // failed and leave the other alone.
    ASSERT_OK(db.execute(
        "INSERT INTO users(id,name,role,token_hash,created_at) VALUES('u','Ann','admin','h','t');"
        "INSERT INTO workflows VALUES('w1','one',1,'{}',NULL,'{}','t');"
        "INSERT INTO workflows VALUES('w2','two',1,'{}',NULL,'{}','t');"
        "INSERT INTO workflow_enrichment VALUES('w1','j1','u','Ann','d',1,'running','t',NULL,"
        "NULL,NULL);"
        "INSERT INTO workflow_enrichment VALUES('w2','j2','u','Ann','d',1,'succeeded','t','f',"
        "'{}',NULL);"
        "UPDATE agent_catalog SET revision=7;"));
  }
  SqliteConnection db = open_team();
  expect_current_schema(db);
  EXPECT_EQ(
      strings(db,
              "SELECT status||'|'||error_message FROM workflow_enrichment WHERE "
              "workflow_id='w1'"),
      std::vector<std::string>{"failed|The team server restarted before this lookup completed."});
  // Expects the shape of 2026-01-01T00:00:00.000Z: T at index 10, the point at 19, three digits of
  // milliseconds and a final Z, 24 characters in all. The value itself depends on the clock and is
  // not compared.
  const std::string finished =
      strings(db, "SELECT finished_at FROM workflow_enrichment WHERE workflow_id='w1'").at(0);
  EXPECT_TRUE(finished.size() == 24 && finished[10] == 'T' && finished[19] == '.' &&
              finished.back() == 'Z')
      << finished;
  EXPECT_EQ(strings(db,
                    "SELECT status||'|'||finished_at||'|'||COALESCE(error_message,'-') FROM "
                    "workflow_enrichment WHERE workflow_id='w2'"),
            std::vector<std::string>{"succeeded|f|-"});
  // The start must not put the catalogue back to the revision of 0 that a new database has.
  EXPECT_EQ(integer(db, "SELECT revision FROM agent_catalog"), 7);
}

// A start checks a database at the current version before it writes anything (so that a server
// starts on a full disk): what a start cut short between steps left missing is still made.
TEST_F(TeamDatabaseIntegrationTest, VersionEightMissingAPartOfALaterStepIsCompleted) {
  // The version stays 8 throughout, so the number alone cannot reveal the damage. Each count query
  // must give 1 after the repair; it is needed beside expect_current_schema, which looks at
  // neither triggers nor rows.
  struct Case {
    const char* damage;
    const char* count;
  } cases[] = {
      {"DROP TABLE shared_sightings",
       "SELECT COUNT(*) FROM sqlite_master WHERE name='shared_sightings'"},
      {"DROP INDEX chat_room_start_idx",
       "SELECT COUNT(*) FROM sqlite_master WHERE name='chat_room_start_idx'"},
      {"DROP TRIGGER shared_review_totals_add",
       "SELECT COUNT(*) FROM sqlite_master WHERE name='shared_review_totals_add'"},
      {"ALTER TABLE chat_messages DROP COLUMN edit_version",
       "SELECT COUNT(*) FROM pragma_table_info('chat_messages') WHERE name='edit_version'"},
      {"DELETE FROM shared_review_totals", "SELECT COUNT(*) FROM shared_review_totals"},
  };
  { open_team(); }
  for (const Case& c : cases) {
    // The cases share one file, and each begins from the state the previous start repaired.
    // Dropping edit_version keeps the expected column order, because it is the last column and
    // comes back in last place.
    write_raw(c.damage);
    SqliteConnection db = open_team();
    EXPECT_EQ(integer(db, c.count), 1) << c.damage;
    expect_current_schema(db);
  }
}

TEST_F(TeamDatabaseIntegrationTest, UnsupportedVersionsAreRefusedAndLeaveTheFileAsItWas) {
  for (const char* version : {"9", "-1"}) {
    SCOPED_TRACE(version);
    // The second round would otherwise fail on creating users again. In the first round there is
    // no file yet, and remove then just returns false.
    std::filesystem::remove(db_path());
    write_raw(std::string("CREATE TABLE users(id TEXT); PRAGMA user_version=") + version + ";");
    // Comparing the whole file shows that the version is checked before the first write. Even a
    // switch to WAL mode would change bytes in the SQLite header.
    const std::string before = read_file(db_path());
    auto db = open_team_database(dir());
    EXPECT_EQ(ErrorText(db),
              "Unsupported team database schema; use a compatible Tallyport version");
    EXPECT_EQ(read_file(db_path()), before);
  }
}

TEST_F(TeamDatabaseIntegrationTest, VersionFiveOrLaterSkipsTheAgentStep) {
  // No kind column: had the agent step run again, it would have added one.
  write_raw(
      "CREATE TABLE users(id TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT NOT NULL, "
      "token_hash TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL, revoked_at TEXT);"
      "PRAGMA user_version=5;");
  SqliteConnection db = open_team();
  EXPECT_EQ(integer(db, "PRAGMA user_version"), 8);
  // The version has reached 8 although users still has its six old columns. That is why
  // expect_current_schema, which wants kind as a seventh, is not used here.
  EXPECT_EQ(columns_of(db, "users"), (std::vector<std::string>{"id", "name", "role", "token_hash",
                                                               "created_at", "revoked_at"}));
}

TEST_F(TeamDatabaseIntegrationTest, ColumnsAlreadyPresentAreNotAddedAgain) {
  // A version 4 table that already has 15 of the 16 current columns, lacking just edit_version.
  // SQLite refuses to add a column that exists, so the upgrade has to look at what is there before
  // each addition.
  write_raw(
      "CREATE TABLE chat_messages(id INTEGER PRIMARY KEY AUTOINCREMENT, client_message_id TEXT "
      "NOT NULL, workflow_id TEXT, actor_id TEXT NOT NULL, actor_name TEXT NOT NULL, body TEXT "
      "NOT NULL, created_at TEXT NOT NULL, indicator_json TEXT, reply_to INTEGER, request_hash "
      "TEXT NOT NULL, actor_kind TEXT NOT NULL DEFAULT 'human', mentions_json TEXT NOT NULL "
      "DEFAULT '[]', agent_json TEXT, agent_request_json TEXT, edited_at TEXT);"
      "INSERT INTO chat_messages(client_message_id,actor_id,actor_name,body,created_at,"
      "request_hash) VALUES('c','u','Ann','hello','t','r');"
      "PRAGMA user_version=4;");
  SqliteConnection db = open_team();
  EXPECT_EQ(integer(db, "PRAGMA user_version"), 8);
  EXPECT_EQ(columns_of(db, "chat_messages"), kExpectedTables.at("chat_messages"));
  // The row was inserted without these columns: the first two values come from the planted
  // defaults, and the 0 is what an old row reads in the newly added edit_version.
  EXPECT_EQ(strings(db,
                    "SELECT actor_kind||'|'||mentions_json||'|'||edit_version FROM "
                    "chat_messages"),
            std::vector<std::string>{"human|[]|0"});
}

TEST_F(TeamDatabaseIntegrationTest, FailedStepRollsBackAndKeepsEarlierSteps) {
  {
    SqliteConnection db = open_team();
    // Tables and indexes share one namespace in SQLite, so a table under the index's name makes a
    // later step fail when it creates that index. Version 5 leaves one step before it that can
    // succeed.
    ASSERT_OK(
        db.execute("DROP INDEX chat_edit_room_idx;"
                   "CREATE TABLE chat_edit_room_idx(x);"
                   "ALTER TABLE chat_messages DROP COLUMN edit_version;"
                   "PRAGMA user_version=5;"));
  }
  auto db = open_team_database(dir());
  EXPECT_EQ(ErrorText(db),
            "Upgrade chat notifications and message editing: there is already a table named "
            "chat_edit_room_idx");
  // Read through a raw connection, because open_team would start the failing upgrade again.
  auto raw = SqliteConnection::open(db_path().string(), kRawFlags);
  ASSERT_OK(raw);
  // Version 6 shows that the step from 5 was committed on its own. With edited_at still last, no
  // edit_version column was left behind by the failed start.
  EXPECT_EQ(integer(*raw, "PRAGMA user_version"), 6);
  EXPECT_EQ(columns_of(*raw, "chat_messages").back(), "edited_at");
}

// Every row of every table, so a step can be shown to change nothing.
std::vector<std::string> data_dump(SqliteConnection& db) {
  std::vector<std::string> out;
  for (const std::string& table :
       strings(db,
               "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
               "'sqlite_%' ORDER BY name")) {
    // Starting from an empty SQL string lets every column be appended in the same way. For
    // agent_catalog with id 1 and revision 7 the query yields ",1,7" and the dump
    // "agent_catalog,1,7". quote() writes NULL as a word, so one NULL cannot blank the row, and it
    // keeps the text '1' apart from the number 1.
    std::string values = "''";
    for (const std::string& column : columns_of(db, table))
      values += "||','||quote(" + column + ")";
    // Sorting by the built text makes the dump independent of the order in which rows are stored.
    for (const std::string& row :
         strings(db, "SELECT " + values + " FROM " + table + " ORDER BY 1")) {
      out.push_back(table + row);
    }
  }
  return out;
}

TEST_F(TeamDatabaseIntegrationTest, EveryStepRunTwiceChangesNothingTheSecondTime) {
  SqliteConnection db = open_team();
  // A mention, a reply to message 1 and a raised catalogue revision give the steps real rows to
  // disturb; on empty tables a repeated step could hardly show a change.
  ASSERT_OK(db.execute(
      "INSERT INTO users(id,name,role,token_hash,created_at) VALUES('u','Ann','admin','h','t');"
      "INSERT INTO chat_messages(client_message_id,actor_id,actor_name,body,created_at,"
      "request_hash,mentions_json) VALUES('c1','u','Ann','hi','t','r',"
      "'[{\"kind\":\"human\",\"name\":\"Ann\",\"user_id\":\"u\"}]');"
      "INSERT INTO chat_messages(client_message_id,actor_id,actor_name,body,created_at,"
      "request_hash,reply_to) VALUES('c2','u','Ann','re','t','r',1);"
      "UPDATE agent_catalog SET revision=4;"));
  const struct {
    const char* name;
    base::Status (*step)(SqliteConnection&);
  } steps[] = {
      {"driver", migrate_team_database},
      {"agents", migrate_agents_schema},
      {"publication requests", upgrade_publication_requests_schema},
      {"chat", upgrade_chat_schema},
      {"shared reviews", create_shared_review_tables},
      {"chat targets", create_chat_target_index},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_OK(step.step(db));
    // The dumps are taken after the first run, so that run may still alter something. Only the
    // second has to leave schema and rows as they are.
    const auto schema = schema_dump(db);
    const auto data = data_dump(db);
    ASSERT_OK(step.step(db));
    EXPECT_EQ(schema_dump(db), schema);
    EXPECT_EQ(data_dump(db), data);
  }
}

TEST_F(TeamDatabaseIntegrationTest, VersionFourWithChatRowsKeepsThemOnItsWayToEight) {
  write_raw(
      "CREATE TABLE users(id TEXT PRIMARY KEY, name TEXT NOT NULL, role TEXT NOT NULL CHECK(role "
      "IN ('feed_reader','viewer','reviewer','publisher','admin')), token_hash TEXT NOT NULL "
      "UNIQUE, created_at TEXT NOT NULL, revoked_at TEXT);"
      "CREATE TABLE workflows(id TEXT PRIMARY KEY, name TEXT NOT NULL, revision INTEGER NOT NULL "
      "CHECK(revision > 0), config_json TEXT NOT NULL, run_json TEXT, actors_json TEXT NOT NULL, "
      "updated_at TEXT NOT NULL);"
      "CREATE TABLE chat_messages(id INTEGER PRIMARY KEY AUTOINCREMENT, client_message_id TEXT "
      "NOT NULL, workflow_id TEXT REFERENCES workflows(id), actor_id TEXT NOT NULL REFERENCES "
      "users(id), actor_name TEXT NOT NULL, body TEXT NOT NULL CHECK(length(body) BETWEEN 1 AND "
      "4000), created_at TEXT NOT NULL, indicator_json TEXT, reply_to INTEGER REFERENCES "
      "chat_messages(id), request_hash TEXT NOT NULL, UNIQUE(actor_id,client_message_id));"
      "INSERT INTO users VALUES('u1','Ann','admin','h1','2026-01-01T00:00:00+00:00',NULL);"
      "INSERT INTO users VALUES('u2','Bob','viewer','h2','2026-01-01T00:00:00+00:00',NULL);"
      "INSERT INTO workflows VALUES('w1','One',2,'{}',NULL,'{}','t');"
      "INSERT INTO chat_messages(client_message_id,workflow_id,actor_id,actor_name,body,"
      "created_at,request_hash) VALUES('c1','w1','u1','Ann','first','2026-02-01T00:00:00+00:00',"
      "'r1');"
      "INSERT INTO chat_messages(client_message_id,workflow_id,actor_id,actor_name,body,"
      "created_at,reply_to,request_hash) VALUES('c2','w1','u2','Bob','second',"
      "'2026-02-01T00:01:00+00:00',1,'r2');"
      "PRAGMA user_version=4;");
  SqliteConnection db = open_team();
  expect_current_schema(db);
  // In "1|c1|w1|u1|first|-|human|[]|--|-|0" the first dash is the missing reply_to, the pair is
  // agent_json and agent_request_json joined without a separator, and the next is edited_at.
  // Values from human on belong to columns the version 4 table did not have.
  EXPECT_EQ(strings(db,
                    "SELECT id||'|'||client_message_id||'|'||workflow_id||'|'||actor_id||'|'||"
                    "body||'|'||COALESCE(reply_to,'-')||'|'||actor_kind||'|'||mentions_json||'|'||"
                    "COALESCE(agent_json,'-')||COALESCE(agent_request_json,'-')||'|'||"
                    "COALESCE(edited_at,'-')||'|'||edit_version FROM chat_messages ORDER BY id"),
            (std::vector<std::string>{"1|c1|w1|u1|first|-|human|[]|--|-|0",
                                      "2|c2|w1|u2|second|1|human|[]|--|-|0"}));
  // The reply concerns the author of the message it answers.
  EXPECT_EQ(strings(db,
                    "SELECT user_id||'|'||room_key||'|'||message_id||'|'||mentioned||replied FROM "
                    "chat_message_targets"),
            std::vector<std::string>{"u1|workflow:w1|2|01"});
  EXPECT_EQ(strings(db, "SELECT kind FROM users ORDER BY id"),
            (std::vector<std::string>{"human", "human"}));
}

TEST_F(TeamDatabaseIntegrationTest, VersionSevenStartsWithItsDataUnchanged) {
  {
    SqliteConnection db = open_team();
    // Version 7 is imitated by taking the current schema, dropping workflow_enrichment and setting
    // the number back. Revision 2 and edit_version 3 differ from the starting values, so a step
    // that reset them would show up in the dump.
    ASSERT_OK(db.execute(
        "INSERT INTO users(id,name,role,token_hash,created_at) VALUES('u','Ann','admin','h','t');"
        "INSERT INTO workflows VALUES('w1','One',2,'{}',NULL,'{}','t');"
        "INSERT INTO chat_messages(client_message_id,workflow_id,actor_id,actor_name,body,"
        "created_at,request_hash,mentions_json,edited_at,edit_version) VALUES('c1','w1','u','Ann',"
        "'hi','t','r','[{\"kind\":\"human\",\"name\":\"Ann\",\"user_id\":\"u\"}]',"
        "'t2',3);"
        "INSERT INTO chat_edit_events(message_id,workflow_id,actor_id,edited_at) "
        "VALUES(1,'w1','u','t2');"
        "INSERT INTO chat_room_reads VALUES('u','workflow:w1',1,'t3');"
        "UPDATE agent_catalog SET revision=2;"
        "DROP TABLE workflow_enrichment;"
        "PRAGMA user_version=7;"));
  }
  std::vector<std::string> before;
  {
    auto raw = SqliteConnection::open(db_path().string(), kRawFlags);
    ASSERT_OK(raw);
    before = data_dump(*raw);
  }
  // The message mentions its own author, and the total leaves no room for a chat_message_targets
  // row: mentioning yourself does not make you a target.
  ASSERT_EQ(before.size(), 7u);  // the rows above, the catalogue and the shared review totals
  SqliteConnection db = open_team();
  expect_current_schema(db);
  // The start creates workflow_enrichment again, but an empty table adds no lines to the dump, so
  // the two can be equal.
  EXPECT_EQ(data_dump(db), before);
}

}  // namespace
}  // namespace tallyport::server
