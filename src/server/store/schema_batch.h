#pragma once

// Schema steps run their statements as one script inside the transaction the script opens, so
// a step either commits whole or leaves the database as it found it.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sqlite.h"

namespace tallyport::server {

// Runs `script` (which begins with BEGIN IMMEDIATE and ends with COMMIT). When any statement
// fails, rolls back (a failure of the rollback itself is dropped) and returns SQLite's error,
// under `context` when one is given.
base::Status run_schema_batch(base::SqliteConnection& db, const std::string& script,
                              std::string_view context = {});

// The column names of a table in declared order, from "PRAGMA table_info". The table name is
// spliced into the statement, so callers pass only fixed names.
base::Result<std::vector<std::string>> table_column_names(base::SqliteConnection& db,
                                                          std::string_view table);

}  // namespace tallyport::server
