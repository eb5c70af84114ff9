/*
 * Checks the backup of a team database: a consistent copy during writes, cleanup after a killed
 * backup, refusal of an existing output, and failures that leave nothing behind. The fixture keeps
 * the data directory apart from the output directory, so a test can compare the complete listing
 * of the latter. Tests first call open_server() to create the database, then run
 * backup_team_database() on the directory's path.
 */
#include "server/store/backup.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "server/store/store_test_support.h"
#include "server/store/team_database.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::server {
namespace {

using tallyport::testing::ErrorText;
using testing::query_integer;

using tallyport::testing::read_file;

class BackupIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(data());
    std::filesystem::create_directory(out_dir());
  }
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path out_dir() const { return dir_.path() / "out"; }

  // Creates the database on first use. Tests that need only the file drop the connection at once.
  base::SqliteConnection open_server() {
    auto db = open_team_database(data());
    if (!db) throw std::runtime_error(db.error().to_string());
    return std::move(db).value();
  }
  // Compares the whole listing, so a stray temporary file or journal fails the test. Directory
  // order is unspecified, hence the sort; names must be passed in sorted order, where a leading
  // dot comes before letters.
  void expect_out_dir(std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(out_dir())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
  }

  tallyport::testing::ScratchDir dir_{"tallyport-backup-"};
};

// 32 MB of pairs, then a writer that adds a whole pair 20 times a second for as long as the
// backup runs: the copy still ends, and holds one moment (never half a pair).
TEST_F(BackupIntegrationTest, CopyTakenWhileAnotherConnectionWritesIsConsistent) {
  base::SqliteConnection server = open_server();
  ASSERT_OK(
      server.execute("CREATE TABLE pairs(grp INTEGER, filler TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<31999) "
                     "INSERT INTO pairs SELECT i/2, printf('%.1000c','x') FROM n;"));
  std::atomic<bool> done{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    for (int group = 16000; !done; ++group) {
      const std::string g = std::to_string(group);
      // Both inserts share one transaction, so a snapshot holds either the whole pair or none of
      // it. The connection is used by this thread alone until join().
      if (server
              .execute("BEGIN IMMEDIATE; INSERT INTO pairs VALUES(" + g +
                       ",'a'); INSERT INTO pairs VALUES(" + g + ",'b'); COMMIT;")
              .has_value()) {
        ++commits;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const std::filesystem::path output = out_dir() / "team-backup.sqlite3";
  auto saved = backup_team_database(data(), output);
  // Stop and join before the first ASSERT: an ASSERT returns from the test at once, and destroying
  // a joinable std::thread ends the process.
  done = true;
  writer.join();
  ASSERT_OK(saved);
  // Rules out a run in which the writer never committed, which would prove nothing about
  // concurrent writes.
  EXPECT_GT(commits.load(), 0);

  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  expect_out_dir({"team-backup.sqlite3"});
  auto copy = base::SqliteConnection::open(output.string(), base::sqlite_open::kReadOnly);
  ASSERT_OK(copy);
  EXPECT_EQ(*copy->pragma_text("integrity_check"), "ok");
  EXPECT_EQ(query_integer(*copy, "PRAGMA user_version"), 8);
  // A lower bound, as pairs committed before the copied moment may be in it too.
  EXPECT_GE(query_integer(*copy, "SELECT COUNT(*) FROM pairs"), 32000);
  // Counts groups without exactly two rows; one such group would mean that the copy split a
  // transaction.
  EXPECT_EQ(query_integer(*copy,
                          "SELECT COUNT(*) FROM (SELECT grp FROM pairs GROUP BY grp "
                          "HAVING COUNT(*)<>2)"),
            0);
}

// A backup killed while it copies leaves its temporary copy (and journal); the next backup
// removes them, and nothing else.
TEST_F(BackupIntegrationTest, TheNextBackupRemovesWhatAKilledOneLeft) {
  {
    // The scope closes this connection before the fork below, because an SQLite connection must
    // not be carried into a child process. The 16000 rows of 1000 characters give the child enough
    // to copy that it can be caught midway.
    base::SqliteConnection server = open_server();
    ASSERT_OK(server.execute(
        "CREATE TABLE filler(t TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<15999) "
        "INSERT INTO filler SELECT printf('%.1000c','x') FROM n;"));
  }
  { std::ofstream(out_dir() / ".tmpforeign") << "not ours"; }
  // Matches only the backup's own prefix, so .tmpforeign is not counted.
  const auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(out_dir())) {
      if (entry.path().filename().native().starts_with(".tmpbackup-")) {
        found.push_back(entry.path().filename().native());
      }
    }
    return found;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs neither the rest of the test nor the parent's exit
  // handlers and destructors.
  if (child == 0) {
    (void)backup_team_database(data(), out_dir() / "killed.sqlite3");
    ::_exit(0);
  }
  // Killed once its copy has begun to fill.
  int status = 0;
  bool ended = false;
  for (;;) {
    const auto found = leftovers();
    // A file can vanish between listing and measuring. file_size then returns the largest value,
    // which passes the > 0 test, so the error code must be checked as well.
    if (std::any_of(found.begin(), found.end(), [&](const std::string& name) {
          std::error_code ec;
          return std::filesystem::file_size(out_dir() / name, ec) > 0 && !ec;
        })) {
      break;
    }
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended and been
    // reaped.
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Also keeps the kill below from being sent to a pid that was already reaped and may belong to
  // another process.
  ASSERT_FALSE(ended) << "the backup ended before it could be killed";
  ::kill(child, SIGKILL);
  // Waits until the child is really gone, so that it cannot touch the directory during the next
  // backup.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(leftovers().empty());

  ASSERT_OK(backup_team_database(data(), out_dir() / "next.sqlite3"));
  expect_out_dir({".tmpforeign", "next.sqlite3"});
}

TEST_F(BackupIntegrationTest, ExistingOutputIsRefusedUntouched) {
  { base::SqliteConnection server = open_server(); }
  const std::filesystem::path output = out_dir() / "taken";
  { std::ofstream(output) << "keep"; }
  // A link to an existing file is refused as well, and the message names the link, not the file it
  // points to.
  const std::filesystem::path link = out_dir() / "link";
  std::filesystem::create_symlink(output, link);
  for (const auto& target : {output, link}) {
    EXPECT_EQ(
        ErrorText(backup_team_database(data(), target)),
        "A file already exists at " + target.string() + ". Choose a new filename for the backup.");
  }
  EXPECT_EQ(read_file(output), "keep");
  expect_out_dir({"link", "taken"});
}

TEST_F(BackupIntegrationTest, FailuresLeaveNoTemporaryFile) {
  // A data directory without the team's database (no server ran there) is named.
  EXPECT_EQ(ErrorText(backup_team_database(data(), out_dir() / "copy")),
            "The data directory " + data().string() +
                " holds no team database; give the team server's data directory with "
                "--data-dir.");
  // A failed backup must not create an empty database where it looked for one.
  EXPECT_FALSE(std::filesystem::exists(data() / "team.sqlite3"));

  { base::SqliteConnection server = open_server(); }
  EXPECT_EQ(ErrorText(backup_team_database(data(), dir_.path() / "missing" / "copy")),
            "No such file or directory (os error 2)");

  // 4096 bytes of z lack SQLite's file header, so the error arises from reading the source rather
  // than from the output path.
  std::filesystem::remove(data() / "team.sqlite3");
  { std::ofstream(data() / "team.sqlite3") << std::string(4096, 'z'); }
  EXPECT_EQ(ErrorText(backup_team_database(data(), out_dir() / "copy")), "file is not a database");
  expect_out_dir({});
}

}  // namespace
}  // namespace tallyport::server
