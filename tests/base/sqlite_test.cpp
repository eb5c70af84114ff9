#include "base/sqlite.h"

#include <cstdint>
#include <limits>
#include <string>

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
