/*
 * Gives each account test its own migrated in-memory database and a way to insert users straight
 * into it, without an administrator's call. The add helper stores the row with a fresh access
 * token and remembers the plain token under the user's id. The bearer helper later turns that
 * remembered token into an Authorization value, so an account must be added first.
 */
#pragma once

#include <map>
#include <string>

#include "base/time.h"
#include "server/api/account.h"
#include "server/store/accounts.h"
#include "server/store/store_test_support.h"
#include "support/test_support.h"

namespace tallyport::server::testing {

inline const base::FixedClock kMarch1Noon(base::Timestamp{1772366400, 0});  // 12:00:00Z

// A migrated in-memory team database with accounts added by hand, each with a token.
class AccountsFixture : public ::testing::Test {
 protected:
  api::User add(std::string id, std::string name, api::TeamRole role,
                api::AccountKind kind = api::AccountKind::human,
                std::string created_at = "2026-01-01T00:00:00+00:00") {
    api::User user{std::move(id), std::move(name), role, kind, std::move(created_at), std::nullopt};
    tokens_[user.id] = generate_access_token();
    EXPECT_OK(insert_user_row(db_, user, tokens_[user.id]));
    return user;
  }
  // The map keeps the token add made, so after a rotation this still gives the old one.
  std::string bearer(const api::User& user) { return "Bearer " + tokens_[user.id]; }
  std::int64_t count(const std::string& sql) { return query_integer(db_, sql); }

  base::SqliteConnection db_ = migrated_memory_database();
  std::map<std::string, std::string> tokens_;
};

}  // namespace tallyport::server::testing
