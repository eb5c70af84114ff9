#pragma once

// The first administrator of a new team database, and its one-time credential file.

#include <filesystem>
#include <ostream>

#include "base/result.h"
#include "base/sqlite.h"
#include "base/time.h"

namespace tallyport::server {

inline constexpr std::string_view kBootstrapFileName = "bootstrap-admin.txt";
inline constexpr std::string_view kBootstrapAdminName = "Administrator";

// Creates the administrator account with its audit row and writes its credentials to a new
// owner-only file at `credential_path`, synced before the account commits: either both exist
// afterwards or neither does. A file left at the path by a start that stopped before its commit
// is recognised and replaced; any other existing file is refused and named. Prints the saved
// line to `out` on success.
base::Status bootstrap_first_admin(base::SqliteConnection& db,
                                   const std::filesystem::path& credential_path,
                                   const base::Clock& clock, std::ostream& out);

}  // namespace tallyport::server
