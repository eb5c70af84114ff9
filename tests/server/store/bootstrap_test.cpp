/*
 * Checks the first start of a server: it creates one administrator, records that in the audit
 * table, writes the token to a credential file and prints where the file is. Some tests call
 * bootstrap_first_admin() on an in-memory database, while others go through open_server_store()
 * with a real data directory to see what repeated starts do. They share one credential path, so a
 * file left by one start is what the next one finds.
 */
#include "server/store/bootstrap.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "base/digest.h"
#include "model/json_record.h"
#include "server/api/access_token.h"
#include "server/store/accounts.h"
#include "server/store/server_store.h"
#include "server/store/store_test_support.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::server {
namespace {

using tallyport::testing::ErrorText;
using testing::migrated_memory_database;
using testing::query_integer;

const base::FixedClock kBootstrapClock(base::Timestamp{1772366400, 0});  // 2026-03-01T12:00:00Z

using tallyport::testing::read_file;

// Holds the credential path and a migrated database without accounts. The file does not exist
// until a test or a bootstrap writes it.
class BootstrapIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.path() / "bootstrap-admin.txt"; }

  // The token of the credential file, after checking the file's whole form.
  std::string check_credential_file() {
    // Uses EXPECT throughout, because ASSERT cannot be used in a function that returns a value.
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string text = read_file(path_);
    auto id = db_.prepare("SELECT id FROM users");
    EXPECT_TRUE(*id->step());
    const std::string user_id = id->column_text(0);
    // The searched text is 10 characters long, so adding 10 lands on the token's first character;
    // 101 is the fixed length of a token.
    const std::size_t token_at = text.find("\"token\": \"") + 10;
    const std::string token = text.substr(token_at, 101);
    // Compares the complete text, including the sorted keys, the two-space indent and the missing
    // newline at the end.
    EXPECT_EQ(text,
              "{\n"
              "  \"schema_version\": 1,\n"
              "  \"token\": \"" +
                  token +
                  "\",\n"
                  "  \"user\": {\n"
                  "    \"created_at\": \"2026-03-01T12:00:00+00:00\",\n"
                  "    \"id\": \"" +
                  user_id +
                  "\",\n"
                  "    \"kind\": \"human\",\n"
                  "    \"name\": \"Administrator\",\n"
                  "    \"revoked_at\": null,\n"
                  "    \"role\": \"admin\"\n"
                  "  }\n"
                  "}");
    EXPECT_EQ(token.substr(0, 5), "tlpt_");
    EXPECT_TRUE(api::has_access_token_form(token));
    // Ties the file to the database: the digest of the token in the file must find the account
    // whose id the file names.
    auto admin = authenticated_user_row(db_, base::sha256_hex(token));
    EXPECT_OK(admin);
    EXPECT_TRUE(admin->has_value() && (*admin)->id == user_id && (*admin)->name == "Administrator");
    return token;
  }

  tallyport::testing::ScratchDir dir_{"tallyport-bootstrap-"};
  std::filesystem::path path_;
  base::SqliteConnection db_ = migrated_memory_database();
};

TEST_F(BootstrapIntegrationTest, CreatesTheAdministratorItsAuditRowAndItsFile) {
  std::ostringstream out;
  ASSERT_OK(bootstrap_first_admin(db_, path_, kBootstrapClock, out));
  EXPECT_EQ(out.str(), "Initial administrator credentials saved to " + path_.string() + "\n");
  check_credential_file();
  EXPECT_EQ(query_integer(db_, "SELECT COUNT(*) FROM users"), 1);
  // The join has no condition, so it yields users times audit rows. One row followed by the end of
  // the result, checked last, therefore proves that there is exactly one audit entry.
  auto row = db_.prepare(
      "SELECT a.workflow_id IS NULL, a.actor_id=u.id, a.actor_name, a.action, a.revision IS NULL, "
      "a.content_hash, a.details_json, u.id FROM audit a JOIN users u");
  ASSERT_TRUE(*row->step());
  const std::string id = row->column_text(7);
  EXPECT_EQ(row->column_int64(0), 1);
  EXPECT_EQ(row->column_int64(1), 1);
  EXPECT_EQ(row->column_text(2), "Administrator");
  EXPECT_EQ(row->column_text(3), "user.bootstrap");
  EXPECT_EQ(row->column_int64(4), 1);
  // The content hash of this entry is the digest of the new user's id.
  EXPECT_EQ(row->column_text(5), base::sha256_hex(id));
  EXPECT_EQ(row->column_text(6), R"({"role":"admin","user_id":")" + id + "\"}");
  EXPECT_FALSE(*row->step());
}

TEST_F(BootstrapIntegrationTest, AnotherFileAtThePathIsKeptAndNamed) {
  { std::ofstream(path_) << "my notes"; }
  std::ostringstream out;
  EXPECT_EQ(ErrorText(bootstrap_first_admin(db_, path_, kBootstrapClock, out)),
            "A file already exists at " + path_.string() +
                ". Choose a new filename for the first administrator's token.");
  // The refusal leaves nothing half done: the file is unchanged, neither table has a row and no
  // success message was printed.
  EXPECT_EQ(read_file(path_), "my notes");
  EXPECT_EQ(query_integer(db_, "SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(query_integer(db_, "SELECT COUNT(*) FROM audit"), 0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(BootstrapIntegrationTest, FileLeftByAnInterruptedStartIsReplaced) {
  // A start that wrote its file and stopped before its commit leaves the file and no account.
  {
    // This database lives in memory and disappears with the scope, while its file stays. The file
    // then names an account that db_ has never held, just as after a lost commit.
    base::SqliteConnection crashed = migrated_memory_database();
    std::ostringstream out;
    ASSERT_OK(bootstrap_first_admin(crashed, path_, kBootstrapClock, out));
  }
  const std::string stale = read_file(path_);
  std::ostringstream out;
  ASSERT_OK(bootstrap_first_admin(db_, path_, kBootstrapClock, out));
  // The replacement carries a new token and id, and the check after it proves that they belong to
  // the account now in db_.
  EXPECT_NE(read_file(path_), stale);
  check_credential_file();
}

TEST_F(BootstrapIntegrationTest, OnlyAStoreWithoutAnyAccountIsBootstrapped) {
  const std::filesystem::path data = dir_.path() / "data";
  // Runs one start and returns the open store. It throws on failure because a lambda that returns
  // a store cannot use ASSERT.
  auto open = [&](std::ostringstream& err) {
    auto directory = service::open_data_directory(data);
    if (!directory) throw std::runtime_error(directory.error().to_string());
    auto store = open_server_store(std::move(*directory), path_, kBootstrapClock, err);
    if (!store) throw std::runtime_error(store.error().to_string());
    return std::move(*store);
  };
  {
    std::ostringstream err;
    ServerStore store = open(err);
    EXPECT_EQ(err.str(), "Initial administrator credentials saved to " + path_.string() + "\n");
    EXPECT_EQ(query_integer(store.db, "SELECT COUNT(*) FROM users"), 1);
    // Revoking the only account leaves no active administrator, yet its row still counts as an
    // account, so the next start must not create another.
    ASSERT_OK(store.db.execute("UPDATE users SET revoked_at='2026-03-02T00:00:00+00:00'"));
  }
  // With the file gone, a second bootstrap could write it again, so its absence after the next
  // start shows that none took place.
  std::filesystem::remove(path_);
  std::ostringstream err;
  ServerStore store = open(err);
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(query_integer(store.db, "SELECT COUNT(*) FROM users"), 1);
}

// A start tells a database whose tokens all come from an earlier version (tlyp_) by the credential
// file of its first start; a current file, another database's file or none at all say nothing.
TEST_F(BootstrapIntegrationTest, AStartSaysWhenOnlyTokensOfTheEarlierFormExist) {
  // Runs one start, closes the store on return and hands back what was printed.
  const auto start = [&](const std::filesystem::path& data) {
    auto directory = service::open_data_directory(data);
    if (!directory) throw std::runtime_error(directory.error().to_string());
    std::ostringstream err;
    auto store = open_server_store(std::move(*directory), path_, kBootstrapClock, err);
    if (!store) throw std::runtime_error(store.error().to_string());
    return err.str();
  };
  const std::filesystem::path data = dir_.path() / "data";
  (void)start(data);
  const std::string current = read_file(path_);
  std::string earlier = current;
  // The opening quote ties the match to the start of the token's value. Both strings have 6
  // characters, so the rest of the file keeps its place.
  earlier.replace(earlier.find("\"tlpt_"), 6, "\"tlyp_");
  const std::string line = std::string(kEarlierTokensLine) + "\n";

  // An empty optional stands for a missing file. The database already has its account, so these
  // starts print either the notice or nothing.
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::string said;
  } cases[] = {
      {"the earlier form", earlier, line},
      {"the current form", current, ""},
      {"no file", std::nullopt, ""},
  };
  // Each case starts by removing the file, so nothing carries over from the one before.
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    if (c.file) tallyport::testing::write_file(path_, *c.file);
    EXPECT_EQ(start(data), c.said) << c.what;
  }
  // The earlier form, but the first administrator of another database.
  std::filesystem::remove(path_);
  (void)start(dir_.path() / "other");
  // The path was cleared first so that the second database could bootstrap and write its own
  // administrator there.
  const std::string other = read_file(path_);
  std::string others_earlier = other;
  others_earlier.replace(others_earlier.find("\"tlpt_"), 6, "\"tlyp_");
  tallyport::testing::write_file(path_, others_earlier);
  // The same file gives two answers: the database that does not hold its administrator stays
  // silent, while the one that does prints the notice.
  EXPECT_EQ(start(data), "");
  EXPECT_EQ(start(dir_.path() / "other"), line);
}

}  // namespace
}  // namespace tallyport::server
