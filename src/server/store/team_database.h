#pragma once

// The team server's one database, "team.sqlite3" in the data directory: how its connection is
// opened and how any older schema is brought to the current version at every start.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"

namespace tallyport::server {

inline constexpr std::string_view kTeamDatabaseFileName = "team.sqlite3";
// The schema version every successful start leaves in `user_version`.
inline constexpr std::int64_t kTeamSchemaVersion = 8;
inline constexpr int kTeamBusyTimeoutMs = 5000;

inline constexpr std::string_view kUnsupportedSchemaMessage =
    "Unsupported team database schema; use a compatible Tallyport version";

// "team.sqlite3" inside `data_directory`.
std::filesystem::path team_database_path(const std::filesystem::path& data_directory);

// Opens (creating when missing) the team database of `data_directory`, applies the connection
// settings (busy timeout, foreign keys, WAL, full synchronous writes), migrates it and leaves
// the file private. The database and its side files are made owner-only before SQLite touches
// them, so they are never readable by others, not even during a first start.
base::Result<base::SqliteConnection> open_team_database(
    const std::filesystem::path& data_directory);

// Brings the schema to `kTeamSchemaVersion`. Each step commits on its own; a failure stops the
// driver and what earlier steps committed stays.
base::Status migrate_team_database(base::SqliteConnection& db);

// `PRAGMA user_version` as a signed 64-bit value.
base::Result<std::int64_t> user_version_row(base::SqliteConnection& db);

}  // namespace tallyport::server
