#include "base/sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::base {
namespace {

using tallyport::testing::ErrorText;

constexpr int kCreateFlags = sqlite_open::kReadWrite | sqlite_open::kCreate | sqlite_open::kNoMutex;

class SqliteIntegrationTest : public ::testing::Test {
 protected:
  std::string at(const char* name) const { return (dir_.path() / name).string(); }
  tallyport::testing::ScratchDir dir_{"tallyport-sqlite-test-"};
};

SqliteConnection open_or_die(const std::string& path, int flags = kCreateFlags) {
  auto db = SqliteConnection::open(path, flags);
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(db).value();
}

TEST(SqliteTest, BindsParametersAndReadsTypedColumns) {
  SqliteConnection db = open_or_die(":memory:");
  ASSERT_OK(db.execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)"));
  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_OK(insert);
  const std::string text("it's \"quoted\"; DROP TABLE t; --\0tail", 35);
  ASSERT_OK(insert->bind_all(std::numeric_limits<std::int64_t>::min(), 0.5, text));
  const std::byte bytes[] = {std::byte{0}, std::byte{0xff}};
  ASSERT_OK(insert->bind_blob(4, bytes));
  ASSERT_OK(insert->bind(5, std::optional<std::string>()));
  ASSERT_OK(insert->run());

  auto select = db.prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_OK(select);
  auto row = select->step();
  ASSERT_OK(row);
  ASSERT_TRUE(*row);
  EXPECT_EQ(select->column_count(), 5);
  EXPECT_EQ(select->column_int64(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(select->column_double(1), 0.5);
  EXPECT_EQ(select->column_text(2), text);
  EXPECT_EQ(select->column_type(3), SqliteType::blob);
  EXPECT_EQ(select->column_blob(3), std::string("\0\xff", 2));
  EXPECT_TRUE(select->column_is_null(4));
  EXPECT_EQ(select->column_optional_text(4), std::nullopt);
  EXPECT_EQ(select->column_optional_text(2), text);
  EXPECT_EQ(select->column_text_view(2), text);
  row = select->step();
  ASSERT_OK(row);
  EXPECT_FALSE(*row);

  // Unowned text is read where it stands, and stored whole.
  auto update = db.prepare("UPDATE t SET n=?1");
  ASSERT_OK(update);
  ASSERT_OK(update->bind_unowned(1, text));
  ASSERT_OK(update->run());
  auto stored = db.prepare("SELECT n FROM t");
  ASSERT_OK(stored);
  ASSERT_TRUE(stored->step().value_or(false));
  EXPECT_EQ(stored->column_text_view(0), text);
}

// A cached statement comes back reset and unbound; one in use is never handed out twice; the
// statements still out when the connection goes finalize themselves.
TEST(SqliteTest, CachedStatementsAreReusedOnlyOnceFinished) {
  SqliteConnection db = open_or_die(":memory:");
  ASSERT_OK(db.execute("CREATE TABLE t (i INTEGER)"));
  ASSERT_OK(db.execute("INSERT INTO t VALUES (1), (2), (3)"));
  constexpr std::string_view kSelect = "SELECT i FROM t WHERE i>=?1 ORDER BY i";
  auto live_statements = [&db] {
    std::size_t n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db.handle(), s)) {
      ++n;
    }
    return n;
  };
  {
    auto first = db.prepare_cached(kSelect);
    ASSERT_OK(first);
    ASSERT_OK(first->bind_all(2));
    ASSERT_TRUE(first->step().value_or(false));
    // The same text while the first is mid-row: another statement, its own cursor.
    auto second = db.prepare_cached(kSelect);
    ASSERT_OK(second);
    EXPECT_NE(second->handle(), first->handle());
    ASSERT_OK(second->bind_all(1));
    ASSERT_TRUE(second->step().value_or(false));
    EXPECT_EQ(second->column_int64(0), 1);
    ASSERT_TRUE(first->step().value_or(false));
    EXPECT_EQ(first->column_int64(0), 3);
  }
  // One of the two was kept, the other finalized; the next caller gets the kept one.
  EXPECT_EQ(live_statements(), 1u);
  auto again = db.prepare_cached(kSelect);
  ASSERT_OK(again);
  EXPECT_EQ(live_statements(), 1u);
  // Unbound, so NULL: no row, not the rows of the last caller's value.
  EXPECT_EQ(again->step().value_or(true), false);
  // A table changed since: the statement is prepared again by SQLite on its next step.
  ASSERT_OK(
      db.execute("DROP TABLE t; CREATE TABLE t (i INTEGER, j TEXT); INSERT INTO t VALUES "
                 "(5, 'x')"));
  again->reset();
  ASSERT_OK(again->bind_all(0));
  ASSERT_TRUE(again->step().value_or(false));
  EXPECT_EQ(again->column_int64(0), 5);
  // Many other texts later the cache holds as many statements as it may, the ones used last:
  // the newest text comes from it, the first was finalized and is prepared anew.
  again = db.prepare_cached("SELECT 0");
  for (std::size_t n = 1; n <= SqliteConnection::kStatementCacheSize; ++n) {
    ASSERT_OK(db.prepare_cached("SELECT " + std::to_string(n)));
  }
  EXPECT_EQ(live_statements(), SqliteConnection::kStatementCacheSize + 1);
  {
    auto newest =
        db.prepare_cached("SELECT " + std::to_string(SqliteConnection::kStatementCacheSize));
    ASSERT_OK(newest);
    EXPECT_EQ(live_statements(), SqliteConnection::kStatementCacheSize + 1);
    auto evicted = db.prepare_cached(kSelect);
    ASSERT_OK(evicted);
    EXPECT_EQ(live_statements(), SqliteConnection::kStatementCacheSize + 2);
    ASSERT_OK(evicted->bind_all(0));
    ASSERT_TRUE(evicted->step().value_or(false));
    EXPECT_EQ(evicted->column_int64(0), 5);
  }
  EXPECT_EQ(live_statements(), SqliteConnection::kStatementCacheSize + 1);
  SqliteConnection moved = std::move(db);
  auto outliving = moved.prepare_cached("SELECT j FROM t");
  ASSERT_OK(outliving);
  { SqliteConnection gone = std::move(moved); }
  // Destroyed after its connection: finalized, not kept.
}

// A WAL database's log is found by its connection and flushed from outside it; a log that is
// not there has nothing to flush, and a path that cannot be opened is an error.
TEST_F(SqliteIntegrationTest, FlushesAWriteAheadLogByItsPath) {
  SqliteConnection db = open_or_die(at("wal.sqlite3"));
  ASSERT_OK(db.set_pragma("journal_mode", "WAL"));
  ASSERT_OK(db.set_pragma("synchronous", "OFF"));
  ASSERT_OK(db.execute("CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1)"));
  EXPECT_EQ(db.write_ahead_log_path(), at("wal.sqlite3") + "-wal");
  EXPECT_OK(flush_write_ahead_log(db.write_ahead_log_path()));
  EXPECT_OK(flush_write_ahead_log(at("none.sqlite3-wal")));
  EXPECT_FALSE(flush_write_ahead_log(db.write_ahead_log_path() + "/x").has_value());
  EXPECT_EQ(open_or_die(":memory:").write_ahead_log_path(), "");
}

// A commit past the log's bound copies it back into the database at once, unless checkpoints
// are deferred: then the database file stays as it was, the rows are read from the log, and the
// copy happens when asked for (the commit hook's count survives moving the connection).
TEST_F(SqliteIntegrationTest, DeferredCheckpointsCopyTheLogWhenAsked) {
  const std::string row(std::size_t{6} << 20, 'r');
  const auto file_size = [](const std::string& path) { return std::filesystem::file_size(path); };
  const auto write_row = [&](SqliteConnection& db) {
    ASSERT_OK(db.set_pragma("journal_mode", "WAL"));
    ASSERT_OK(db.execute("CREATE TABLE t (v TEXT)"));
    auto insert = db.prepare("INSERT INTO t VALUES (?1)");
    ASSERT_OK(insert);
    ASSERT_OK(insert->bind_all(row));
    ASSERT_OK(insert->run());
  };
  {
    SqliteConnection db = open_or_die(at("own.sqlite3"));
    write_row(db);
    EXPECT_GT(file_size(at("own.sqlite3")), row.size());
  }
  SqliteConnection opened = open_or_die(at("deferred.sqlite3"));
  opened.defer_checkpoints();
  SqliteConnection db = std::move(opened);
  write_row(db);
  EXPECT_LT(file_size(at("deferred.sqlite3")), std::uintmax_t{1} << 20);
  EXPECT_GT(file_size(db.write_ahead_log_path()), row.size());
  SqliteConnection reader = open_or_die(at("deferred.sqlite3"));
  EXPECT_EQ(reader.query_int64("SELECT length(v) FROM t").value_or(0),
            static_cast<std::int64_t>(row.size()));
  EXPECT_OK(db.checkpoint_when_due());
  EXPECT_GT(file_size(at("deferred.sqlite3")), row.size());
  // Nothing is due after the copy; a small commit stays below the bound.
  ASSERT_OK(db.execute("INSERT INTO t VALUES ('small')"));
  EXPECT_OK(db.checkpoint_when_due());
  EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM t").value_or(0), 2);
}

// The checkpointer copies the log through a connection of its own while the writer's connection
// is inside a write transaction of its own: neither waits for the other.
TEST_F(SqliteIntegrationTest, CheckpointerCopiesTheLogBesideAnOpenWrite) {
  const std::string row(std::size_t{6} << 20, 'r');
  SqliteConnection plain = open_or_die(at("plain.sqlite3"));
  EXPECT_FALSE(SqliteCheckpointer::open(plain).has_value());
  SqliteConnection db = open_or_die(at("beside.sqlite3"));
  db.defer_checkpoints();
  ASSERT_OK(db.set_pragma("journal_mode", "WAL"));
  ASSERT_OK(db.execute("CREATE TABLE t (v TEXT)"));
  auto checkpointer = SqliteCheckpointer::open(db);
  ASSERT_OK(checkpointer);
  auto insert = db.prepare("INSERT INTO t VALUES (?1)");
  ASSERT_OK(insert);
  ASSERT_OK(insert->bind_all(row));
  ASSERT_OK(insert->run());
  const std::string file = at("beside.sqlite3");
  EXPECT_LT(std::filesystem::file_size(file), std::uintmax_t{1} << 20);
  ASSERT_OK(db.execute("BEGIN IMMEDIATE; INSERT INTO t VALUES ('during')"));
  std::thread copier([&] { EXPECT_OK(checkpointer->checkpoint_when_due()); });
  copier.join();
  EXPECT_GT(std::filesystem::file_size(file), row.size());
  ASSERT_OK(db.execute("COMMIT"));
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM t").value_or(0), 2);
  // Nothing is due after the copy.
  EXPECT_OK(checkpointer->checkpoint_when_due());
}

TEST(SqliteTest, ReportsSqliteMessagesUnchanged) {
  SqliteConnection db = open_or_die(":memory:");
  ASSERT_OK(db.execute("CREATE TABLE t (x INTEGER NOT NULL CHECK(x > 0))"));
  auto insert = db.prepare("INSERT INTO t VALUES (?1)");
  ASSERT_OK(insert);
  ASSERT_OK(insert->bind(1, 0));
  EXPECT_EQ(ErrorText(insert->run()), "CHECK constraint failed: x > 0");
  // The statement was reset and runs again with a new value.
  ASSERT_OK(insert->bind(1, 3));
  EXPECT_OK(insert->run());
  EXPECT_EQ(db.changes(), 1);

  EXPECT_EQ(ErrorText(db.prepare("SELECT * FROM missing")), "no such table: missing");
  EXPECT_EQ(ErrorText(db.execute("CREATE TABLE t (y)")), "table t already exists");
  EXPECT_EQ(ErrorText(SqliteConnection::open("/nonexistent-dir/x.db", kCreateFlags)),
            "unable to open database file");
}

TEST(SqliteTest, PragmasReadAndUpdate) {
  SqliteConnection db = open_or_die(":memory:");
  ASSERT_OK(db.set_pragma("user_version", 7));
  EXPECT_EQ(db.pragma_int64("user_version").value_or(-1), 7);
  ASSERT_OK(db.set_pragma("foreign_keys", "ON"));
  EXPECT_EQ(db.pragma_int64("foreign_keys").value_or(-1), 1);
  ASSERT_OK(db.set_pragma("application_id", 1414547544));
  EXPECT_EQ(db.pragma_int64("application_id").value_or(-1), 1414547544);
  EXPECT_EQ(db.pragma_text("journal_mode").value_or(""), "memory");

  EXPECT_EQ(ErrorText(db.set_pragma("user_version; DROP TABLE x", 1)), "Invalid PRAGMA name");
  EXPECT_EQ(ErrorText(db.set_pragma("journal_mode", "WAL; DROP TABLE x")), "Invalid PRAGMA value");
  EXPECT_EQ(ErrorText(db.pragma_int64("")), "Invalid PRAGMA name");
}

TEST_F(SqliteIntegrationTest, TransactionRollsBackUnlessCommitted) {
  SqliteConnection db = open_or_die(at("t.db"));
  ASSERT_OK(db.execute("CREATE TABLE t (x)"));
  for (auto mode :
       {TransactionMode::deferred, TransactionMode::immediate, TransactionMode::exclusive}) {
    {
      auto transaction = SqliteTransaction::begin(db, mode);
      ASSERT_OK(transaction);
      ASSERT_OK(db.execute("INSERT INTO t VALUES (1)"));
    }
    EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM t").value_or(-1), 0);
  }
  {
    auto transaction = SqliteTransaction::begin(db, TransactionMode::deferred);
    ASSERT_OK(transaction);
    ASSERT_OK(db.execute("INSERT INTO t VALUES (1)"));
    ASSERT_OK(transaction->commit());
    EXPECT_EQ(ErrorText(transaction->commit()), "Transaction is no longer open");
  }
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM t").value_or(-1), 1);
}

TEST_F(SqliteIntegrationTest, ImmediateTransactionLocksOutOtherWriters) {
  const std::string path = at("t.db");
  SqliteConnection first = open_or_die(path);
  SqliteConnection second = open_or_die(path);
  ASSERT_OK(first.execute("CREATE TABLE t (x)"));
  ASSERT_OK(second.set_busy_timeout(std::chrono::milliseconds(0)));
  auto transaction = SqliteTransaction::begin(first, TransactionMode::immediate);
  ASSERT_OK(transaction);
  EXPECT_EQ(ErrorText(SqliteTransaction::begin(second, TransactionMode::immediate)),
            "database is locked");
  ASSERT_OK(transaction->commit());
  EXPECT_OK(SqliteTransaction::begin(second, TransactionMode::immediate));
}

// A wait for another connection's lock lasts its timeout, keeps waiting while the lock is held
// and is given up at once when asked to; the lock released during the wait is taken.
TEST_F(SqliteIntegrationTest, BusyWaitEndsAtItsTimeoutOrWhenGivenUp) {
  using Clock = std::chrono::steady_clock;
  const std::string path = at("t.db");
  SqliteConnection first = open_or_die(path);
  SqliteConnection second = open_or_die(path);
  ASSERT_OK(first.execute("CREATE TABLE t (x)"));
  // The holder's commit waits too: each try of the waiting connection holds a shared lock for a
  // moment, which a commit without a timeout of its own meets as "database is locked".
  ASSERT_OK(first.set_busy_timeout(std::chrono::milliseconds(5000)));
  std::atomic<bool> give_up{false};
  ASSERT_OK(
      second.set_busy_timeout(std::chrono::milliseconds(1000), [&] { return give_up.load(); }));
  // Moved, as the server's store moves its connection: the waits go on working.
  SqliteConnection waiting = std::move(second);
  auto held = SqliteTransaction::begin(first, TransactionMode::immediate);
  ASSERT_OK(held);

  auto started = Clock::now();
  EXPECT_EQ(ErrorText(SqliteTransaction::begin(waiting, TransactionMode::immediate)),
            "database is locked");
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1000));

  give_up = true;
  started = Clock::now();
  EXPECT_EQ(ErrorText(SqliteTransaction::begin(waiting, TransactionMode::immediate)),
            "database is locked");
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500));

  give_up = false;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_OK(held->commit());
  });
  EXPECT_OK(SqliteTransaction::begin(waiting, TransactionMode::immediate));
  release.join();
}

TEST_F(SqliteIntegrationTest, BackupCopiesEveryRow) {
  SqliteConnection source = open_or_die(at("source.db"));
  ASSERT_OK(source.execute("CREATE TABLE t (x TEXT)"));
  {
    auto transaction = SqliteTransaction::begin(source, TransactionMode::immediate);
    ASSERT_OK(transaction);
    auto insert = source.prepare("INSERT INTO t VALUES (?1)");
    ASSERT_OK(insert);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_OK(insert->bind(1, std::string(100, static_cast<char>('a' + i % 26))));
      ASSERT_OK(insert->run());
    }
    ASSERT_OK(transaction->commit());
  }
  SqliteConnection copy = open_or_die(at("copy.db"));
  ASSERT_OK(copy_database(copy, source, 16, std::chrono::milliseconds(0)));
  EXPECT_EQ(copy.query_int64("SELECT COUNT(*) FROM t").value_or(-1), 2000);
  EXPECT_EQ(copy.pragma_int64("page_count").value_or(-1),
            source.pragma_int64("page_count").value_or(-2));

  // Stepping by hand reports progress until done.
  SqliteConnection second = open_or_die(at("second.db"));
  auto backup = SqliteBackup::start(second, source);
  ASSERT_OK(backup);
  auto step = backup->step(1);
  ASSERT_OK(step);
  EXPECT_EQ(*step, BackupStep::more);
  EXPECT_GT(backup->remaining(), 0);
  step = backup->step(-1);
  ASSERT_OK(step);
  EXPECT_EQ(*step, BackupStep::done);
  EXPECT_EQ(backup->remaining(), 0);
  ASSERT_OK(backup->finish());
  EXPECT_EQ(second.query_int64("SELECT COUNT(*) FROM t").value_or(-1), 2000);
}

}  // namespace
}  // namespace tallyport::base
