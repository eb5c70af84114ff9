/*
 * Makes access tokens and moves accounts between the users table and api::User. Only the SHA-256
 * hex of a token is stored, so authenticated_user_row expects the digest and its caller must hash
 * the presented token in the same way. Rows are read through read_user_row, which addresses
 * columns by position and so depends on the order in kUserColumns.
 */
#include "server/store/accounts.h"

#include <string>

#include "base/digest.h"
#include "base/uuid.h"
#include "server/api/access_token.h"

namespace tallyport::server {

namespace {

// A version-4 UUID as 32 hex digits without hyphens.
void append_uuid_hex(std::string& out) {
  for (char c : base::new_uuid()) {
    if (c != '-') out.push_back(c);
  }
}

}  // namespace

std::string generate_access_token() {
  std::string token(api::kAccessTokenPrefix);
  token.reserve(api::kAccessTokenLength);
  token.push_back('_');
  // Three UUIDs of 32 digits give 96 hex digits after the prefix and underscore. A version-4 UUID
  // has 122 random bits, so the token carries 366.
  for (int block = 0; block < 3; ++block) append_uuid_hex(token);
  return token;
}

base::Status insert_user_row(base::SqliteConnection& db, const api::User& user,
                             std::string_view token) {
  TP_TRY_ASSIGN(base::SqliteStatement insert,
                db.prepare("INSERT INTO users(id,name,role,token_hash,created_at,revoked_at,kind) "
                           "VALUES(?1,?2,?3,?4,?5,NULL,?6)"));
  TP_TRY_STATUS(insert.bind_all(user.id, user.name, model::as_text(user.role),
                                base::sha256_hex(token), user.created_at,
                                model::as_text(user.kind)));
  return insert.run();
}

base::Result<std::int64_t> count_users(base::SqliteConnection& db) {
  return db.query_int64("SELECT COUNT(*) FROM users");
}

base::Result<api::User> read_user_row(const base::SqliteStatement& row) {
  // Position 4, the revocation time, is left out because it may be null and is checked separately
  // below. Types are tested first because SQLite can convert a number to text on reading, which
  // would hide a wrongly stored value.
  for (int column : {0, 1, 2, 3, 5}) {
    if (row.column_type(column) != base::SqliteType::text) {
      return base::Error("Stored account column is not text");
    }
  }
  const base::SqliteType revoked = row.column_type(4);
  if (revoked != base::SqliteType::text && revoked != base::SqliteType::null) {
    return base::Error("Stored account column is not text");
  }
  auto user = api::User::from_row_strings(row.column_text(0), row.column_text(1),
                                          row.column_text(2), row.column_text(3),
                                          row.column_optional_text(4), row.column_text(5));
  if (!user) return base::Error("Stored account role or kind is unknown");
  return std::move(*user);
}

base::Result<std::optional<api::User>> query_user_row(base::SqliteConnection& db,
                                                      std::string_view sql,
                                                      std::string_view parameter) {
  TP_TRY_ASSIGN(base::SqliteStatement query, db.prepare(sql));
  TP_TRY_STATUS(query.bind(1, parameter));
  TP_TRY_ASSIGN(bool row, query.step());
  // No match is a normal result, kept apart from errors. Only the first row is read, so a query
  // that can match several must order them itself.
  if (!row) return std::optional<api::User>();
  TP_TRY_ASSIGN(api::User user, read_user_row(query));
  return std::optional<api::User>(std::move(user));
}

base::Result<std::optional<api::User>> authenticated_user_row(base::SqliteConnection& db,
                                                              std::string_view digest) {
  // The columns must stay in kUserColumns order for read_user_row. A revoked account gives the
  // same empty result as an unknown digest.
  return query_user_row(
      db,
      "SELECT id,name,role,created_at,revoked_at,kind FROM users WHERE token_hash=?1 AND "
      "revoked_at IS NULL",
      digest);
}

}  // namespace tallyport::server
