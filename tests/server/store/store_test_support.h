/*
 * Gives store tests a ready in-memory team database and a single-integer query, with failed
 * results turned into std::runtime_error so that a broken setup ends the test instead of handing
 * on an empty value.
 */
#pragma once

#include <stdexcept>
#include <string>

#include "base/sqlite.h"
#include "server/store/team_database.h"

namespace tallyport::server::testing {

// A team database in memory with the whole current schema.
inline base::SqliteConnection migrated_memory_database() {
  auto db = base::SqliteConnection::open(
      ":memory:", base::sqlite_open::kReadWrite | base::sqlite_open::kCreate);
  if (!db) throw std::runtime_error(db.error().to_string());
  // SQLite keeps foreign key enforcement per connection, so it is switched on here explicitly.
  if (auto on = db->set_pragma("foreign_keys", "ON"); !on) {
    throw std::runtime_error(on.error().to_string());
  }
  if (auto migrated = migrate_team_database(*db); !migrated) {
    throw std::runtime_error(migrated.error().to_string());
  }
  return std::move(db).value();
}

inline std::int64_t query_integer(base::SqliteConnection& db, const std::string& sql) {
  auto value = db.query_int64(sql);
  if (!value) throw std::runtime_error(value.error().to_string());
  return *value;
}

}  // namespace tallyport::server::testing
