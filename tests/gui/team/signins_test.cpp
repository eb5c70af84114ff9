/*
 * Runs the saved sign-ins and credential files against a scratch directory and a fake secret
 * store. A test loads a state, changes its sign-ins, saves, and then compares three things: the
 * file's text, the status text and the store's entries. Loading again from the same directory and
 * store stands for a restart. The rule behind most checks is that the sign-ins file names the
 * server and the member while the token sits in the store, and that a refused save leaves both
 * untouched. Credential files differ: they carry the token in plain text and are therefore tied to
 * owner-only access.
 */
#include "gui/team/accounts/signins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "gui/team/team_fakes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using testing::FakeSecretStore;
using testing::team_token;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of crashing. Binary mode keeps the bytes exactly as written.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// bytes are written out before the next load reads them.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a record with the token inline, which a save never writes. The last argument is raw JSON
// with its leading comma, so a test can pass false or leave the field out with an empty string.
// Nothing is escaped, so the arguments must not contain quotes or backslashes.
std::string record(std::string_view origin, std::string_view user_id, std::string_view token,
                   std::string_view remembered = ",\"remembered\":true") {
  std::string text = R"({"origin":")" + std::string(origin) + R"(","user_id":")" +
                     std::string(user_id) + R"(","name":"Ana","role":"reviewer","token":")" +
                     std::string(token) + "\"" + std::string(remembered) + "}";
  return text;
}

// GoogleTest builds a new fixture for each test, so directory and store start empty every time.
// Within one test they persist, and every state from load() shares them.
class SigninsTest : public ::testing::Test {
 protected:
  // Acts as a program start: a new state with nothing in memory except what the directory and the
  // store provide.
  TeamState load() {
    TeamServices services;
    services.secrets = store_;
    return new_team_state(dir_.path(), std::move(services));
  }
  std::filesystem::path file() const { return dir_ / "team-signins.json"; }

  // No written file ever holds a token: neither the server's prefix nor any token the test used.
  void expect_no_token_in_file() {
    const std::string text = read_text(file());
    EXPECT_EQ(text.find(std::string(server::api::kAccessTokenPrefix) + "_"), std::string::npos)
        << text;
    // This loop knows only the tokens still in the store; the prefix search above also covers one
    // whose entry has been removed.
    for (const auto& [key, token] : store_->entries) {
      EXPECT_EQ(text.find(token), std::string::npos) << text;
    }
  }

  tallyport::testing::ScratchDir dir_{"signins"};
  std::shared_ptr<FakeSecretStore> store_ = std::make_shared<FakeSecretStore>();
};

TEST_F(SigninsTest, ReadingKeepsOnlyValidRememberedRecords) {
  const std::string a = team_token('a');
  const std::string upper = team_token('F');
  write_text(file(), "[" + record("https://team.example", "u1", a) + "," +
                         record("http://127.0.0.1:4783", "u2", upper) + "," +
                         // Dropped: a short token, another prefix, a path, a trailing slash, no
                         // user, not remembered, remembered missing.
                         record("https://team.example", "u3", a.substr(0, 100)) + "," +
                         record("https://team.example", "u4", "abcd" + a.substr(4)) + "," +
                         record("https://team.example/api", "u5", a) + "," +
                         record("https://team.example/", "u6", a) + "," +
                         record("https://team.example", "", a) + "," +
                         record("https://team.example", "u7", a, ",\"remembered\":false") + "," +
                         record("https://team.example", "u8", a, "") + "]\n");
  // Of nine records two survive, in file order. The other seven are skipped one by one without a
  // status text and without setting signins_unreadable, so a bad record does not block later saves
  // the way an unreadable file does.
  TeamState state = load();
  ASSERT_EQ(state.session.saved_signins.size(), 2u);
  EXPECT_EQ(state.session.saved_signins[0].user_id, "u1");
  EXPECT_EQ(state.session.saved_signins[0].token, a);
  EXPECT_EQ(state.session.saved_signins[1].user_id, "u2");
  EXPECT_FALSE(state.session.signins_unreadable);
  EXPECT_EQ(state.status_text, "");
}

TEST_F(SigninsTest, UnreadableFilesAreReportedAndNeverOverwritten) {
  std::string at_limit = "[" + record("https://team.example", "u1", team_token('a')) + "]";
  // Trailing spaces are valid JSON white space, so this text still parses at exactly 524,288
  // bytes. The second case adds one more space and is refused for its size alone.
  at_limit.resize(524'288, ' ');
  struct Case {
    std::string text;
    std::string status;  // empty: readable
  };
  const Case cases[] = {
      {at_limit, ""},
      {at_limit + " ",
       "Saved sign-ins could not be read. They have not been overwritten: File exceeds the "
       "524288-byte limit."},
      {"{}",
       "Saved sign-ins could not be read. They have not been overwritten: invalid type: "
       "map, expected a sequence at line 1 column 0"},
      {"[1,",
       "Saved sign-ins could not be read. They have not been overwritten: invalid type: "
       "integer `1`, expected struct Account at line 1 column 2"},
      {"\xff[]",
       "Saved sign-ins could not be read. They have not been overwritten: Choose a "
       "UTF-8 text, CSV or JSON file."},
  };
  for (const Case& c : cases) {
    write_text(file(), c.text);
    TeamState state = load();
    EXPECT_EQ(state.status_text, c.status) << c.text.substr(0, 20);
    EXPECT_EQ(state.session.signins_unreadable, !c.status.empty());
    // A file that fails as a whole yields no records at all, never a part of them.
    EXPECT_EQ(state.session.saved_signins.size(), c.status.empty() ? 1u : 0u);
    if (c.status.empty()) continue;
    // Gives the save something to write, so that its refusal comes from the unreadable file and
    // not from an empty list.
    state.session.saved_signins.push_back(
        Account{"https://team.example", "u9", "N", "admin", team_token('b'), true});
    EXPECT_FALSE(save_signins(state));
    EXPECT_EQ(state.status_text,
              "Saved sign-ins are unreadable. Back up or rename team-signins.json in the desktop "
              "data directory before saving again.");
    EXPECT_EQ(read_text(file()), c.text);
    // The store is shared by all cases, and the first one loaded a record with an inline token.
    // That it is still empty shows that loading alone does not move a token into the store.
    EXPECT_TRUE(store_->entries.empty());
  }
}

TEST_F(SigninsTest, NoFileStartsEmptyAndTheFirstRememberedSigninCreatesIt) {
  TeamState state = load();
  EXPECT_TRUE(state.session.saved_signins.empty());
  EXPECT_EQ(state.status_text, "");
  state.session.server_url = "https://team.example";
  state.session.access_token = team_token('c');
  state.session.remember_signin = true;
  // The address, the token and the remember choice come from the session, the id, name and role
  // from the member. No save_signins call follows, so record_signin must have written the file
  // itself.
  record_signin(state, server::api::TeamMember{"u1", "Ana", "admin", "", std::nullopt});
  EXPECT_EQ(read_text(file()),
            "[\n  {\n    \"origin\": \"https://team.example\",\n    \"user_id\": \"u1\",\n"
            "    \"name\": \"Ana\",\n    \"role\": \"admin\",\n    \"remembered\": true\n  }\n]\n");
  expect_no_token_in_file();
  // The [] lookup adds an empty token when the key is missing, and an empty string is found in any
  // text. Done before expect_no_token_in_file, a missing entry would make that check fail too.
  EXPECT_EQ((store_->entries[{"https://team.example", "u1"}]), team_token('c'));

  // Read back at the next start, the token comes from the store.
  TeamState again = load();
  ASSERT_EQ(again.session.saved_signins.size(), 1u);
  EXPECT_EQ(again.session.saved_signins[0].token, team_token('c'));

  // Signing in again without "remember" removes the remembered copy, the file and the entry.
  state.session.remember_signin = false;
  // The same address and user id name the same record, so this sign-in takes the remembered one
  // away. With no record left the file is deleted, not written as an empty list.
  record_signin(state, server::api::TeamMember{"u1", "Ana", "admin", "", std::nullopt});
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(store_->entries.empty());
  EXPECT_TRUE(save_signins(state));  // deleting an absent file is no error
}

TEST_F(SigninsTest, AnUnavailableStoreChangesNothingAndKeepsRecordsNeedingTheirToken) {
  TeamState state = load();
  state.session.saved_signins = {
      Account{"https://team.example", "u1", "Ana", "admin", team_token('a'), true},
      Account{"https://team.example", "u2", "Bo", "viewer", team_token('b'), true}};
  ASSERT_TRUE(save_signins(state));
  expect_no_token_in_file();
  const std::string written = read_text(file());
  // A copy, not a reference, so that later changes to the store can be seen against it.
  const auto entries = store_->entries;

  // Locked: no save, no deletion; the list in memory is as it was.
  store_->available = false;
  state.session.saved_signins.pop_back();
  EXPECT_FALSE(save_signins(state));
  EXPECT_EQ(state.status_text, "Could not update saved sign-ins: The system keyring is locked.");
  EXPECT_EQ(read_text(file()), written);
  EXPECT_EQ(store_->entries, entries);
  // An empty list would normally delete the file. With the store locked that is refused as well,
  // since the tokens would otherwise stay behind without a record pointing to them.
  state.session.saved_signins.clear();
  EXPECT_FALSE(save_signins(state));
  EXPECT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(store_->entries, entries);

  // Started while locked: both records stay, needing their token.
  TeamState locked = load();
  ASSERT_EQ(locked.session.saved_signins.size(), 2u);
  EXPECT_TRUE(signin_needs_token(locked, locked.session.saved_signins[0]));
  EXPECT_EQ(locked.session.saved_signins[0].token, "");

  // Unlocked again, a save keeps the entries it could not read and drops a forgotten one.
  store_->available = true;
  // This state was loaded while the store was locked, so the token it holds for u1 is empty. The
  // save must not put that empty token over the stored one: afterwards only u1 is left, still with
  // its original token.
  remove_saved_signin(locked, "https://team.example", "u2");
  ASSERT_TRUE(save_signins(locked));
  expect_no_token_in_file();
  EXPECT_EQ(store_->entries.size(), 1u);
  EXPECT_EQ((store_->entries[{"https://team.example", "u1"}]), team_token('a'));
}

TEST_F(SigninsTest, InputFileLimitsAndEncoding) {
  const auto path = dir_ / "input.txt";
  write_text(path, "abc");
  // The limit is inclusive: three bytes pass a limit of 3 and fail a limit of 2. An absent file
  // gives the system's error text instead of empty content.
  EXPECT_EQ(*read_input_file(path, 3), "abc");
  EXPECT_EQ(read_input_file(path, 2).error().message(), "File exceeds the 2-byte limit.");
  EXPECT_EQ(read_input_file(dir_ / "absent", 3).error().message(),
            "No such file or directory (os error 2)");
}

TEST_F(SigninsTest, CredentialFilesRoundTripAndRefusals) {
  TeamState state = load();
  const Account account{"https://team.example", "u1", "Ana", "publisher", team_token('d'), false};
  const auto saved = dir_ / "tallyport-u1.json";
  ASSERT_TRUE(write_credential_file(state, account, saved));
  EXPECT_EQ(state.status_text,
            "Saved credential to " + saved.string() + ". Protect this file like a password.");
  // The whole text is compared, including the key order and the missing line break at the end,
  // which the sign-ins file does have.
  EXPECT_EQ(read_text(saved),
            "{\n  \"origin\": \"https://team.example\",\n  \"schema_version\": 1,\n"
            "  \"token\": \"" +
                team_token('d') +
                "\",\n  \"user\": {\n"
                "    \"id\": \"u1\",\n    \"name\": \"Ana\",\n"
                "    \"role\": \"publisher\"\n  }\n}");
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  // The mask leaves the nine permission bits. The file holds a usable token, so nobody but its
  // owner may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // An existing file is never replaced, not even by the same credential; the caller has to choose
  // another name.
  EXPECT_FALSE(write_credential_file(state, account, saved));
  EXPECT_EQ(state.status_text, "A file already exists at " + saved.string() +
                                   ". Choose a new filename for the credential.");

  struct Case {
    std::string text;
    std::string status;
    std::string server;  // the address field afterwards
    bool takes_token;
  };
  const std::string token = team_token('E');
  const Case cases[] = {
      {read_text(saved), "Credential loaded. Check the server address and click Connect.",
       "https://team.example", true},
      // The server's own bootstrap file has no origin; a token with a line break is trimmed.
      {R"({"schema_version":1,"token":")" + token + "\\n\"}",
       "Credential loaded. Check the server address and click Connect.", "keep", true},
      {R"({"user":{"id":"u"},"token":")" + token + R"(","origin":"HTTPS://Team.Example/"})",
       "Credential loaded. Check the server address and click Connect.", "https://team.example",
       true},
      {R"({"token":")" + token + R"(","origin":"http://10.0.0.5"})",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials.", "keep", false},
      {token, "Not a valid credential JSON file.", "keep", false},
      {"[\"" + token + "\"]", "Invalid access token in this file.", "keep", false},
      {R"({"token":"tlpt_short"})", "Invalid access token in this file.", "keep", false},
  };
  for (const Case& c : cases) {
    const auto path = dir_ / "credential.json";
    write_text(path, c.text);
    // A new state for each case starts without an access token, so the last check sees only what
    // this file supplied.
    TeamState reading = load();
    // A marker that is no address: finding it unchanged means the reader left the address field
    // alone.
    std::string server = "keep";
    read_credential_file(reading, server, path);
    EXPECT_EQ(reading.status_text, c.status) << c.text;
    EXPECT_EQ(server, c.server) << c.text;
    EXPECT_EQ(!reading.session.access_token.empty(), c.takes_token) << c.text;
  }
}

}  // namespace
}  // namespace tallyport::gui
