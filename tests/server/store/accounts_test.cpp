/*
 * Checks how access tokens are made and how user rows are stored and found, on a fresh in-memory
 * database. The row keeps a token's SHA-256 digest, and that digest is the key that finds the
 * account until it is revoked. SQLite's error texts show which constraint refused a row.
 */
#include "server/store/accounts.h"

#include <set>
#include <string>

#include "base/digest.h"
#include "server/api/access_token.h"
#include "server/store/store_test_support.h"
#include "server/store/team_database.h"
#include "support/test_support.h"

namespace tallyport::server {
namespace {

using tallyport::testing::ErrorText;
using testing::migrated_memory_database;

TEST(AccountsTest, MadeTokensHaveTheFixedFormAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = generate_access_token();
    // The prefix takes 5 characters and three blocks of 32 hex digits follow: 5 + 3 * 32 = 101.
    // This is an ASSERT because the loop below reads as far as token[85].
    ASSERT_EQ(token.size(), 101u);
    EXPECT_EQ(token.substr(0, 5), "tlpt_");
    EXPECT_TRUE(api::has_access_token_form(token)) << token;
    // Each block has the layout of a version 4 UUID without hyphens: digit 12 is the version, and
    // digit 16 holds the variant bits, so it is 8, 9, a or b.
    for (std::size_t block : {5u, 37u, 69u}) {
      EXPECT_EQ(token[block + 12], '4') << token;
      EXPECT_NE(std::string("89ab").find(token[block + 16]), std::string::npos) << token;
    }
    EXPECT_EQ(token.find_first_not_of("tlpt_0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(AccountsTest, StoresOnlyTheDigestAndFindsTheActiveAccountByIt) {
  base::SqliteConnection db = migrated_memory_database();
  const std::string token = generate_access_token();
  const api::User user{"u1",
                       "Ann",
                       api::TeamRole::reviewer,
                       api::AccountKind::external_agent,
                       "2026-01-01T00:00:00+00:00",
                       std::nullopt};
  ASSERT_OK(insert_user_row(db, user, token));
  auto stored = db.prepare("SELECT token_hash FROM users");
  ASSERT_TRUE(*stored->step());
  EXPECT_EQ(stored->column_text(0), base::sha256_hex(token));

  auto found = authenticated_user_row(db, base::sha256_hex(token));
  ASSERT_OK(found);
  EXPECT_EQ(*found, user);
  // A revoked account comes back as an empty optional, not as an error.
  ASSERT_OK(db.execute("UPDATE users SET revoked_at='2026-01-02T00:00:00+00:00'"));
  found = authenticated_user_row(db, base::sha256_hex(token));
  ASSERT_OK(found);
  EXPECT_EQ(*found, std::nullopt);
  // The new token leaves the id as the only clash; the insert after it swaps this, with a new id
  // and the old token.
  EXPECT_EQ(ErrorText(insert_user_row(db, user, generate_access_token())),
            "UNIQUE constraint failed: users.id");
  EXPECT_EQ(ErrorText(insert_user_row(db,
                                      api::User{"u2", "Bob", api::TeamRole::viewer,
                                                api::AccountKind::human, "t", std::nullopt},
                                      token)),
            "UNIQUE constraint failed: users.token_hash");
  EXPECT_EQ(*count_users(db), 1);
}

TEST(AccountsTest, RowsWithUnknownTextsOrTypesAreErrors) {
  base::SqliteConnection db = migrated_memory_database();
  // Rows an older or damaged database may hold.
  ASSERT_OK(
      db.execute("PRAGMA ignore_check_constraints=ON;"
                 "INSERT INTO users VALUES('u1','Ann','admin','h1','t',NULL,'robot');"
                 "INSERT INTO users VALUES('u3','Cy','Admin','h3','t',NULL,'human');"
                 "INSERT INTO users VALUES('u2',X'426F62','admin','h2','t',NULL,'human');"));
  for (const char* id : {"u1", "u2", "u3"}) {
    EXPECT_FALSE(query_user_row(db,
                                "SELECT id,name,role,created_at,revoked_at,kind FROM users "
                                "WHERE id=?1",
                                id)
                     .has_value())
        << id;
  }
}

}  // namespace
}  // namespace tallyport::server
