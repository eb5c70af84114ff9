#pragma once

#include <filesystem>

#include "base/result.h"

namespace tallyport::server {

// Copies the team database of `data_directory` into a new file at `output` through SQLite's
// online backup, so a consistent copy can be taken while a server writes to the database. The
// copy is built in an owner-only temporary sibling and moved into place without replacing
// anything; on failure nothing is left behind.
base::Status backup_team_database(const std::filesystem::path& data_directory,
                                  const std::filesystem::path& output);

}  // namespace tallyport::server
