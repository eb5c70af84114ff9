#pragma once

// Who is calling: the bearer credential of a request, the account it belongs to, and whether
// that account may run an operation.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/sqlite.h"
#include "server/api/account.h"
#include "server/api/api_error.h"

namespace tallyport::server {

// The access rule of one operation. A class admits accounts by kind and, for people, by role.
// Each keeps the number the API's documentation gives it.
enum class AccessClass : std::uint8_t {
  any_caller = 0,      // every /api request, at the guard
  viewer = 1,          // the reads, chat and collaboration
  discovery = 2,       // discovery, identity, the contract
  feed_reader = 3,     // feed downloads
  reviewer = 4,        // reviewer writes
  publisher = 5,       // publisher writes
  admin = 6,           // administrator operations
  revoke = 8,          // revoking an account
  external_agent = 9,  // the worker endpoints of external agents
};

// The account of the first Authorization header of a request (`authorization`: its value, none
// when the request has no such header). Every malformed, unknown or revoked credential gets
// the same 401; nothing is written.
api::ApiResult<api::User> authenticate_bearer(base::SqliteConnection& db,
                                              std::optional<std::string_view> authorization);

// 403 unless `access` admits the account.
api::ApiResult<void> require_access_class(const api::User& account, AccessClass access);

// Stores a new account inside the caller's transaction; any failure is 500.
api::ApiResult<void> insert_user(base::SqliteConnection& db, const api::User& user,
                                 std::string_view token);

}  // namespace tallyport::server
