#pragma once

// The member operations of administrators: list, create, revoke, change role and replace a
// token. Each takes the caller as authenticated for this request and checks the operation's
// access class itself; every write is one transaction with its audit row.

#include <string_view>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"

namespace tallyport::server {

inline constexpr std::size_t kMaxMemberNameBytes = 200;

// 422 unless the name has 1 to 200 bytes, is not only white space and holds no control
// character anywhere.
api::ApiResult<void> validate_member_name(std::string_view name);

// Whether an active account (person or agent) has the same name once both are trimmed and
// lower-cased.
api::ApiResult<bool> active_member_name_exists(base::SqliteConnection& db, std::string_view name);

// {"users": [...]}: every account, revoked ones and agents included, by created_at then id.
api::ApiResult<base::json::Value> list_users(base::SqliteConnection& db, const api::User& caller);

api::ApiResult<api::CredentialResult> create_user(base::SqliteConnection& db,
                                                  const api::User& caller, std::string_view name,
                                                  api::TeamRole role, const base::Clock& clock);

// Revoking an account that is already revoked answers its record unchanged.
api::ApiResult<api::TeamUserResult> revoke_user(base::SqliteConnection& db, const api::User& caller,
                                                std::string_view id, const base::Clock& clock);

api::ApiResult<api::TeamUserResult> change_user_role(base::SqliteConnection& db,
                                                     const api::User& caller, std::string_view id,
                                                     api::TeamRole role, const base::Clock& clock);

api::ApiResult<api::CredentialResult> rotate_access_token(base::SqliteConnection& db,
                                                          const api::User& caller,
                                                          std::string_view id,
                                                          const base::Clock& clock);

}  // namespace tallyport::server
