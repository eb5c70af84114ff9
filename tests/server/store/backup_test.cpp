#include "server/store/backup.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "server/store/store_test_support.h"
#include "server/store/team_database.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::server {
namespace {

using tallyport::testing::ErrorText;
using testing::query_integer;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BackupIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(data());
    std::filesystem::create_directory(out_dir());
  }
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path out_dir() const { return dir_.path() / "out"; }

  base::SqliteConnection open_server() {
    auto db = open_team_database(data());
    if (!db) throw std::runtime_error(db.error().to_string());
    return std::move(db).value();
  }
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

TEST_F(BackupIntegrationTest, CopyTakenWhileAnotherConnectionWritesIsConsistent) {
  base::SqliteConnection server = open_server();
  ASSERT_OK(
      server.execute("CREATE TABLE pairs(grp INTEGER, filler TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<1999) "
                     "INSERT INTO pairs SELECT i/2, printf('%.1000c','x') FROM n;"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Each transaction adds a whole pair; a copy of one moment never holds half of one.
    for (int group = 1000; group < 1030 && !done; ++group) {
      const std::string g = std::to_string(group);
      (void)server.execute("BEGIN IMMEDIATE; INSERT INTO pairs VALUES(" + g +
                           ",'a'); INSERT INTO "
                           "pairs VALUES(" +
                           g + ",'b'); COMMIT;");
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  const std::filesystem::path output = out_dir() / "team-backup.sqlite3";
  auto saved = backup_team_database(data(), output);
  done = true;
  writer.join();
  ASSERT_OK(saved);

  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  expect_out_dir({"team-backup.sqlite3"});
  auto copy = base::SqliteConnection::open(output.string(), base::sqlite_open::kReadOnly);
  ASSERT_OK(copy);
  EXPECT_EQ(*copy->pragma_text("integrity_check"), "ok");
  EXPECT_EQ(query_integer(*copy, "PRAGMA user_version"), 8);
  EXPECT_GE(query_integer(*copy, "SELECT COUNT(*) FROM pairs"), 2000);
  EXPECT_EQ(query_integer(*copy,
                          "SELECT COUNT(*) FROM (SELECT grp FROM pairs GROUP BY grp "
                          "HAVING COUNT(*)<>2)"),
            0);
}

TEST_F(BackupIntegrationTest, ExistingOutputIsRefusedUntouched) {
  { base::SqliteConnection server = open_server(); }
  const std::filesystem::path output = out_dir() / "taken";
  { std::ofstream(output) << "keep"; }
  const std::filesystem::path link = out_dir() / "link";
  std::filesystem::create_symlink(output, link);
  for (const auto& target : {output, link}) {
    EXPECT_EQ(ErrorText(backup_team_database(data(), target)),
              "Backup destination already exists; choose a new filename");
  }
  EXPECT_EQ(read_all(output), "keep");
  expect_out_dir({"link", "taken"});
}

TEST_F(BackupIntegrationTest, FailuresLeaveNoTemporaryFile) {
  EXPECT_EQ(ErrorText(backup_team_database(data(), out_dir() / "copy")),
            "Open existing team database for backup: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(data() / "team.sqlite3"));

  { base::SqliteConnection server = open_server(); }
  EXPECT_EQ(ErrorText(backup_team_database(data(), dir_.path() / "missing" / "copy")),
            "No such file or directory (os error 2)");

  std::filesystem::remove(data() / "team.sqlite3");
  { std::ofstream(data() / "team.sqlite3") << std::string(4096, 'z'); }
  EXPECT_EQ(ErrorText(backup_team_database(data(), out_dir() / "copy")), "file is not a database");
  expect_out_dir({});
}

}  // namespace
}  // namespace tallyport::server
