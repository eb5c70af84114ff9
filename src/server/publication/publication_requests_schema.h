#pragma once

#include "base/result.h"
#include "base/sqlite.h"

namespace tallyport::server {

// Creates the publication request table and its two indexes when missing and sets the schema
// version to 6. The partial unique index is what keeps a workflow to one pending request.
base::Status upgrade_publication_requests_schema(base::SqliteConnection& db);

}  // namespace tallyport::server
