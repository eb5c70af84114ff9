#pragma once

#include "base/result.h"
#include "base/sqlite.h"

namespace tallyport::server {

// Adds the edit columns of chat messages when missing, creates the edit-event and read-mark
// tables and sets the schema version to 7.
base::Status upgrade_chat_schema(base::SqliteConnection& db);

}  // namespace tallyport::server
