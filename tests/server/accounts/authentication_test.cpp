/*
 * Checks the two gates a request's caller passes: turning an Authorization value into an account,
 * and deciding whether that account may use an access class. The first tests store accounts
 * through the fixture and compare the found user, or the exact error, with what is expected. The
 * last one needs no database, since admission depends on the account's kind and role.
 */
#include "server/accounts/authentication.h"

#include <string>

#include "base/digest.h"
#include "server/accounts/accounts_fixture.h"

namespace tallyport::server {
namespace {

using api::AccountKind;
using api::ApiError;
using api::TeamRole;

class AuthenticationTest : public testing::AccountsFixture {};

// One valid token is bent in a single way per case, so each refusal points to one rule. A token is
// 101 bytes, a five-byte prefix and 96 hex digits, which makes a valid value 7 + 101 = 108 bytes.
TEST_F(AuthenticationTest, AuthorizationValues) {
  const api::User ann = add("a1", "Ann", TeamRole::reviewer);
  const std::string token = tokens_["a1"];
  // A token of the form earlier servers made is refused even when its digest is stored.
  add("b1", "Bo", TeamRole::reviewer);
  // Keeps the 96 digits and the total length, so the prefix alone differs from Bo's issued token.
  const std::string old_form = "tlyp_" + tokens_["b1"].substr(5);
  ASSERT_OK(db_.execute("UPDATE users SET token_hash='" + base::sha256_hex(old_form) +
                        "' WHERE id='b1'"));
  // Starts at index 5 to leave the prefix as it is; only the hex letters change case.
  std::string upper = token;
  for (std::size_t i = 5; i < upper.size(); ++i) {
    if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }
  std::string accented = token.substr(0, 99) + "\xC3\xA9";  // same byte length, not ASCII
  std::string tabbed = token;
  tabbed[50] = '\t';
  const struct {
    std::optional<std::string> value;
    bool accepted;
  } cases[] = {
      {"Bearer " + token, true},
      {std::nullopt, false},
      {"", false},
      {"bearer " + token, false},
      {"BEARER " + token, false},
      {"Bearer  " + token, false},
      {"Bearer\t" + token, false},
      {"Bearer " + token.substr(0, 100), false},  // 107 bytes
      {"Bearer " + token + "0", false},           // 109 bytes
      {"Bearer " + upper, false},                 // the form passes, no digest matches
      {"Bearer " + accented, false},
      {"Bearer " + tabbed, false},
      {"Bearer " + token.substr(0, 4) + "-" + token.substr(5), false},
      {"Bearer " + old_form, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<none>"));
    auto found = authenticate_bearer(db_, c.value);
    if (c.accepted) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, ann);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error(), ApiError::unauthorized());
    }
  }
  // The same token was accepted in the first case, so the revocation alone causes this refusal,
  // and its error doesn't differ from that of an unknown token.
  ASSERT_OK(db_.execute("UPDATE users SET revoked_at='2026-01-02T00:00:00+00:00'"));
  EXPECT_EQ(authenticate_bearer(db_, "Bearer " + token).error(), ApiError::unauthorized());
}

TEST_F(AuthenticationTest, StoredRoleOutsideTheFiveIsAnInternalError) {
  const api::User ann = add("a1", "Ann", TeamRole::admin);
  // The schema's check would refuse this role, so it is switched off in the same batch before the
  // update.
  ASSERT_OK(db_.execute("PRAGMA ignore_check_constraints=ON; UPDATE users SET role='owner'"));
  EXPECT_EQ(authenticate_bearer(db_, bearer(ann)).error(), ApiError::internal());
}

// Role alone doesn't decide: an external agent holding admin gets "YnYnnnnnY", the same as one
// holding feed_reader, and a managed agent is refused even any_caller.
TEST(AccessClassTest, ClassesAdmitByKindAndRole) {
  // One letter per class 0, 1, 2, 3, 4, 5, 6, 8, 9: Y admitted, n refused.
  const AccessClass classes[] = {
      AccessClass::any_caller,  AccessClass::viewer,   AccessClass::discovery,
      AccessClass::feed_reader, AccessClass::reviewer, AccessClass::publisher,
      AccessClass::admin,       AccessClass::revoke,   AccessClass::external_agent};
  const struct {
    AccountKind kind;
    TeamRole role;
    const char* admitted;
  } cases[] = {
      {AccountKind::human, TeamRole::feed_reader, "YnYYnnnnn"},
      {AccountKind::human, TeamRole::viewer, "YYYYnnnnn"},
      {AccountKind::human, TeamRole::reviewer, "YYYYYnnnn"},
      {AccountKind::human, TeamRole::publisher, "YYYYYYnnn"},
      {AccountKind::human, TeamRole::admin, "YYYYYYYYn"},
      {AccountKind::external_agent, TeamRole::admin, "YnYnnnnnY"},
      {AccountKind::external_agent, TeamRole::feed_reader, "YnYnnnnnY"},
      {AccountKind::managed_agent, TeamRole::admin, "nnnnnnnnn"},
  };
  for (const auto& c : cases) {
    const api::User account{"id", "n", c.role, c.kind, "t", std::nullopt};
    std::string got;
    for (AccessClass access : classes) {
      auto allowed = require_access_class(account, access);
      if (!allowed) {
        EXPECT_EQ(allowed.error(), ApiError::forbidden());
      }
      // The letters follow the order of classes, so reordering that array means reordering every
      // admitted string too.
      got += allowed.has_value() ? 'Y' : 'n';
    }
    EXPECT_EQ(got, c.admitted) << model::as_text(c.kind) << " " << model::as_text(c.role);
  }
}

}  // namespace
}  // namespace tallyport::server
