#include "history/history_database.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "history/history_fixture.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::history {
namespace {

namespace fs = std::filesystem;
using base::SqliteConnection;
using tallyport::testing::ErrorText;
using testing::grow_to_pages;

// The four letters are packed with the first in the high byte. 'T' is 0x54, below 0x80, so the
// shift by 24 still fits a signed 32-bit int.
constexpr std::int64_t kTphx = ('T' << 24) | ('P' << 16) | ('H' << 8) | 'X';
static_assert(kTphx == 1414547544);

using tallyport::testing::read_file;

// Reads just the 100-byte SQLite header, so a file grown past 1 GiB can be compared before and
// after without loading it all.
std::string header(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(100, '\0');
  in.read(bytes.data(), 100);
  return bytes;
}

// Opens or creates the file without open_history, so a test can shape a database that has none of
// the history setup. A failure throws, which ends the test, since the function returns a bare
// connection.
SqliteConnection open_plain(const fs::path& path) {
  auto db = SqliteConnection::open(path.string(),
                                   base::sqlite_open::kReadWrite | base::sqlite_open::kCreate);
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(db).value();
}

class HistoryDatabaseIntegrationTest : public ::testing::Test {
 protected:
  const fs::path& data() const { return dir_.path(); }
  fs::path file() const { return dir_.path() / "history.sqlite3"; }
  tallyport::testing::ScratchDir dir_{"tallyport-history-test-"};
};

TEST_F(HistoryDatabaseIntegrationTest, CreatesTheSchemaOnFirstOpen) {
  {
    auto db = open_history(data());
    ASSERT_OK(db);
    EXPECT_EQ(db->pragma_int64("user_version").value_or(-1), 1);
    EXPECT_EQ(db->pragma_int64("application_id").value_or(-1), kTphx);
    EXPECT_EQ(db->pragma_int64("foreign_keys").value_or(-1), 1);
    EXPECT_EQ(db->pragma_int64("trusted_schema").value_or(-1), 0);
    EXPECT_EQ(db->pragma_int64("secure_delete").value_or(-1), 1);
    // 262144 pages of 4096 bytes make exactly 1 GiB.
    EXPECT_EQ(db->pragma_int64("max_page_count").value_or(-1), 262144);
    auto objects = db->prepare("SELECT type, name FROM sqlite_schema ORDER BY name");
    ASSERT_OK(objects);
    std::vector<std::string> names;
    while (objects->step().value_or(false)) {
      names.push_back(objects->column_text(0) + " " + objects->column_text(1));
    }
    // The rows are sorted by name, not by type, so each index follows its table. The list is
    // exact: any extra schema object would fail the test.
    EXPECT_EQ(names, (std::vector<std::string>{"table reviews", "index reviews_date",
                                               "table sightings", "index sightings_review"}));
    EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM reviews").value_or(-1), 0);
    EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM sightings").value_or(-1), 0);

    // The declared constraints hold: decision texts, positive counts and the cascade.
    EXPECT_OK(db->execute("INSERT INTO reviews VALUES ('r','r','t','a','b','/p','" +
                          std::string(64, 'a') + "',1)"));
    // Review 'r' exists at this point, so the decision text is the only thing that can be refused.
    // The next insert turns this round, with a valid decision and a review id that has no row.
    EXPECT_EQ(ErrorText(db->execute("INSERT INTO sightings VALUES ('i','r',1,1,'maybe','','a')")),
              "CHECK constraint failed: decision IN ('keep','exclude','needs_review')");
    EXPECT_EQ(ErrorText(db->execute("INSERT INTO sightings VALUES ('i','x',1,1,'keep','','a')")),
              "FOREIGN KEY constraint failed");
    ASSERT_OK(db->execute("INSERT INTO sightings VALUES ('i','r',1,1,'keep','','a')"));
    ASSERT_OK(db->execute("DELETE FROM reviews"));
    // Only reviews was deleted from; the sighting is gone because the delete cascades, which needs
    // foreign_keys to be on for the connection.
    EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM sightings").value_or(-1), 0);
  }
  // A second opening finds a ready file and writes nothing.
  const std::string before = read_file(file());
  ASSERT_OK(open_history(data()));
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(HistoryDatabaseIntegrationTest, InitialisesAZeroByteFile) {
  // The temporary stream creates an empty file and closes it at the end of the statement. SQLite
  // takes a zero-length file as an empty database.
  std::ofstream(file()) << "";
  auto db = open_history(data());
  ASSERT_OK(db);
  EXPECT_EQ(db->pragma_int64("user_version").value_or(-1), 1);
  EXPECT_EQ(db->pragma_int64("application_id").value_or(-1), kTphx);
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM sqlite_schema").value_or(-1), 4);
}

// Objects whose names match SQLite's LIKE 'sqlite_%' ("sqlite", any one character, anything,
// case-insensitive) are taken for SQLite's own and do not make a blank file unrelated.
TEST_F(HistoryDatabaseIntegrationTest, NamesLikeSqlitesOwnAreNotCounted) {
  // SQLite refuses to create names beginning with "sqlite_", so the table has an X where the
  // underscore would be, which the LIKE pattern still matches.
  ASSERT_OK(open_plain(file()).execute("CREATE TABLE SQLiteXdata (x)"));
  auto db = open_history(data());
  ASSERT_OK(db);
  EXPECT_EQ(db->pragma_int64("user_version").value_or(-1), 1);
}

TEST_F(HistoryDatabaseIntegrationTest, RefusedFilesAreLeftUnchanged) {
  struct Case {
    const char* name;
    const char* table;  // a table of the other program's own, or nullptr
    std::int64_t user_version;
    std::int64_t application_id;
    const char* expected;
  };
  // Blank means both marks are 0 and ready means 1 with kTphx. The last three rows hold other
  // combinations and are refused even without a table, while the first has blank marks and is
  // refused for its table.
  const Case cases[] = {
      {"unrelated", "CREATE TABLE notes (body TEXT)", 0, 0,
       "Refusing to initialize an unrelated history database"},
      {"version only", nullptr, 1, 0, "Unsupported Tallyport history database"},
      {"identity only", nullptr, 0, kTphx, "Unsupported Tallyport history database"},
      {"future version", nullptr, 2, kTphx, "Unsupported Tallyport history database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so the previous row's file has to go first.
    fs::remove(file());
    {
      SqliteConnection other = open_plain(file());
      if (c.table != nullptr) {
        ASSERT_OK(other.execute(c.table));
        ASSERT_OK(other.execute("INSERT INTO notes VALUES ('kept')"));
      }
      ASSERT_OK(other.set_pragma("user_version", c.user_version));
      ASSERT_OK(other.set_pragma("application_id", c.application_id));
    }
    // The block above has closed the other connection, so these bytes are the finished file that
    // the refusal must leave alone.
    const std::string before = read_file(file());
    EXPECT_EQ(ErrorText(open_history(data())), c.expected);
    EXPECT_EQ(read_file(file()), before);
  }
}

TEST_F(HistoryDatabaseIntegrationTest, ReadyFileIsNotInspected) {
  // Dropping the tables leaves user_version and application_id in place, so the file still counts
  // as ready. The next open succeeds and the loss shows only at the first query.
  ASSERT_OK(open_history(data()).value().execute("DROP TABLE sightings; DROP TABLE reviews;"));
  auto db = open_history(data());
  ASSERT_OK(db);
  EXPECT_EQ(ErrorText(db->query_int64("SELECT COUNT(*) FROM reviews")), "no such table: reviews");
}

TEST_F(HistoryDatabaseIntegrationTest, NotADatabaseFailsWithSqlitesError) {
  std::ofstream(file()) << std::string(4096, 'x');
  EXPECT_EQ(ErrorText(open_history(data())), "file is not a database");
  // Neither folder exists and opening does not create them, so SQLite has nowhere to put the file.
  EXPECT_EQ(ErrorText(open_history(data() / "missing" / "dir")), "unable to open database file");
}

TEST_F(HistoryDatabaseIntegrationTest, OneGibibyteCap) {
  // The first open writes a real database, which grow_to_pages needs because it patches an
  // existing header.
  ASSERT_OK(open_history(data()));
  grow_to_pages(file(), 262144);
  {
    auto db = open_history(data());
    ASSERT_OK(db);
    EXPECT_EQ(db->pragma_int64("page_count").value_or(-1), 262144);
    // Full: the next page SQLite needs is refused inside SQLite.
    EXPECT_EQ(ErrorText(db->execute("CREATE TABLE more (x)")), "database or disk is full");
  }
  // One page over the limit. The earlier connection was closed with its block, so nothing else
  // holds the file while its header is patched.
  grow_to_pages(file(), 262145);
  const std::string header_before = header(file());
  EXPECT_EQ(ErrorText(open_history(data())), "Local history exceeds the 1 GiB database limit");
  EXPECT_EQ(fs::file_size(file()), 262145u * 4096);
  EXPECT_EQ(header(file()), header_before);
}

// The size check comes first, so an oversized foreign file is reported as oversized.
TEST_F(HistoryDatabaseIntegrationTest, OversizedForeignFileIsReportedAsOversized) {
  // On size alone this table would draw the refusal for unrelated files, so the expected message
  // shows which check runs first.
  ASSERT_OK(open_plain(file()).execute("CREATE TABLE notes (body TEXT)"));
  grow_to_pages(file(), 262145);
  EXPECT_EQ(ErrorText(open_history(data())), "Local history exceeds the 1 GiB database limit");
}

// A data directory whose relative name looks like a URI is still a plain folder.
TEST_F(HistoryDatabaseIntegrationTest, UriLikeDirectoryNameIsAPlainPath) {
  const fs::path previous = fs::current_path();
  fs::current_path(data());
  // Read as a URI, the part after the question mark would ask for an in-memory database and leave
  // no file on disk, which is why the test ends by looking for a regular file.
  const fs::path name = "file:history?mode=memory";
  fs::create_directory(name);
  auto db = open_history(name);
  // The working directory belongs to the whole process. It is restored before the assertion,
  // because a failing ASSERT_OK returns at once and would leave later tests inside a scratch
  // folder.
  fs::current_path(previous);
  ASSERT_OK(db);
  EXPECT_TRUE(fs::is_regular_file(data() / name / "history.sqlite3"));
}

}  // namespace
}  // namespace tallyport::history
