#pragma once

// Account rows of the team database: making tokens, storing accounts with their token digest and
// reading rows back into records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"
#include "server/api/account.h"

namespace tallyport::server {

// The column list every reader of whole account rows selects.
inline constexpr std::string_view kUserColumns = "id,name,role,created_at,revoked_at,kind";

// A new access token from the operating system's random source.
std::string generate_access_token();

// Inserts the account with the SHA-256 hex of `token` as its digest and no revocation time.
base::Status insert_user_row(base::SqliteConnection& db, const api::User& user,
                             std::string_view token);

// Every account ever made, revoked ones and agent identities included.
base::Result<std::int64_t> count_users(base::SqliteConnection& db);

// The current row of a statement that selected `kUserColumns`. A column of the wrong type, or a
// role or kind text outside the enumerations, is an error.
base::Result<api::User> read_user_row(const base::SqliteStatement& row);

// Runs a one-parameter query selecting `kUserColumns` and reads its first row; none when it
// has no row.
base::Result<std::optional<api::User>> query_user_row(base::SqliteConnection& db,
                                                      std::string_view sql,
                                                      std::string_view parameter);

// The active account whose token digest is `digest`.
base::Result<std::optional<api::User>> authenticated_user_row(base::SqliteConnection& db,
                                                              std::string_view digest);

}  // namespace tallyport::server
