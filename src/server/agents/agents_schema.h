#pragma once

#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"

namespace tallyport::server {

// Gives accounts a kind and chat messages their agent columns, creates the agent tables and
// their queue indexes, and sets the schema version to 5. Columns already present are left
// alone, so the step can run again over a partly upgraded database.
base::Status migrate_agents_schema(base::SqliteConnection& db);

// Whether `table` (a fixed name) has a column named exactly `column`.
base::Result<bool> table_has_column(base::SqliteConnection& db, std::string_view table,
                                    std::string_view column);

}  // namespace tallyport::server
