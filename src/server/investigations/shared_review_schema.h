#pragma once

#include "base/result.h"
#include "base/sqlite.h"

namespace tallyport::server {

// Creates the shared-investigation tables when missing, with the row of storage totals that
// the database keeps up to date on every stored version. The schema version is left as it is;
// every statement is conditional, so running it again changes nothing.
base::Status create_shared_review_tables(base::SqliteConnection& db);

}  // namespace tallyport::server
