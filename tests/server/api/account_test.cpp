/*
 * Pins the JSON forms of accounts to literal text and reads roles back through a small record. The
 * answer form sorts its keys while the record form keeps declared order, so the one user built by
 * ann() gives two different texts. Expected strings are compared byte for byte, so a renamed key
 * or a moved field shows up here.
 */
#include "server/api/account.h"

#include <string>

#include "base/json/writer.h"
#include "model/json_codec.h"
#include "support/test_support.h"

namespace tallyport::server::api {
namespace {

// These values are spelled out again in the expected texts and feed the expected digest, so a
// change here must be carried into both.
User ann() {
  return User{"3b241101-e2bb-4255-8caf-4136c566a962",
              "Ann",
              TeamRole::admin,
              AccountKind::human,
              "2026-03-01T12:00:00+00:00",
              std::nullopt};
}

TEST(AccountTest, AnswerFormSortsKeysAndRecordFormKeepsDeclaredOrder) {
  User user = ann();
  EXPECT_EQ(base::json::to_compact(user_answer(user)),
            R"({"created_at":"2026-03-01T12:00:00+00:00","id":"3b241101-e2bb-4255-8caf-)"
            R"(4136c566a962","kind":"human","name":"Ann","revoked_at":null,"role":"admin"})");
  EXPECT_EQ(user_record_compact(user),
            R"({"id":"3b241101-e2bb-4255-8caf-4136c566a962","name":"Ann","role":"admin",)"
            R"("kind":"human","created_at":"2026-03-01T12:00:00+00:00","revoked_at":null})");
  // sha256sum over the record text above.
  EXPECT_EQ(user_record_sha256(user),
            "38dcba4166b1ce0c64e70311f27f1d58b9cdb0acd60cb3f58ba40e7f9b4bff47");

  // Changed after the record checks, because the digest above covers the unrevoked admin form.
  user.revoked_at = "2026-03-02T00:00:00+00:00";
  user.kind = AccountKind::external_agent;
  user.role = TeamRole::feed_reader;
  EXPECT_EQ(base::json::to_compact(team_user_result_answer(TeamUserResult{user})),
            R"({"user":{"created_at":"2026-03-01T12:00:00+00:00","id":"3b241101-e2bb-4255-)"
            R"(8caf-4136c566a962","kind":"external_agent","name":"Ann","revoked_at":"2026-03-02)"
            R"(T00:00:00+00:00","role":"feed_reader"}})");
}

TEST(AccountTest, CredentialResultWritesTokenBeforeUser) {
  const std::string text =
      base::json::to_compact(credential_result_answer(CredentialResult{"tok", ann()}));
  // rfind from position 0 can match at the very start or not at all, so 0 means the text begins
  // with this prefix. Finding created_at first inside user shows that the nested account is
  // key-sorted too.
  EXPECT_EQ(text.rfind(R"({"token":"tok","user":{"created_at":)", 0), 0u) << text;
}

struct RoleHolder {
  static constexpr std::string_view kRecordName = "RoleHolder";
  TeamRole role = TeamRole::viewer;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("role"), s.role);
  }
};

TEST(AccountTest, RolesReadFromExactTextsOrSingleKeyObjects) {
  // In {"role":"Admin"} the colon is column 8 and the quoted word fills columns 9 to 15, so the
  // position is that of the closing quote.
  const std::string five =
      "one of `feed_reader`, `viewer`, `reviewer`, `publisher`, `admin` at line 1 column 15";
  const struct {
    const char* input;
    std::optional<TeamRole> role;  // none: the reader refuses it
    std::string error;             // checked when not empty
  } cases[] = {
      {R"({"role":"feed_reader"})", TeamRole::feed_reader, ""},
      {R"({"role":"admin"})", TeamRole::admin, ""},
      {R"({"role":"\u0061dmin"})", TeamRole::admin, ""},
      {R"({"role":{"publisher":null}})", TeamRole::publisher, ""},
      {R"({"role":"Admin"})", std::nullopt, "unknown variant `Admin`, expected " + five},
      {R"({"role":"owner"})", std::nullopt, ""},
      {R"({"role":{"admin":1}})", std::nullopt, ""},
      {R"({"role":{"admin":null,"viewer":null}})", std::nullopt, ""},
      {R"({"role":4})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto read = model::from_json_text<RoleHolder>(c.input);
    if (c.role) {
      ASSERT_OK(read) << c.input;
      EXPECT_EQ(read->role, *c.role) << c.input;
    } else {
      ASSERT_FALSE(read.has_value()) << c.input;
      if (!c.error.empty()) {
        EXPECT_EQ(read.error().to_string(), c.error) << c.input;
      }
    }
  }
}

}  // namespace
}  // namespace tallyport::server::api
