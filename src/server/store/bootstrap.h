#pragma once

// The first administrator of a new team database, and the credential file its first start writes.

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
// Said at a start on a database whose tokens all come from an earlier version (below).
inline constexpr std::string_view kEarlierTokensLine =
    "Tallyport team server: no access token of the current form (tlpt_) exists in this data "
    "directory; its tokens were made by an earlier version (tlyp_) and no longer sign in. To get "
    "in again, start the server on a new data directory: its first start makes a new "
    "administrator";

// Whether the first administrator of `db` (which holds accounts) was made by an earlier version,
// whose tokens began "tlyp_": the credential file of its first start, still at
// `credential_path`, holds a token of that form for the account that the first start's audit
// row names. Then no token of the current form can exist, since only an administrator signed in
// with one makes another. Without that file nothing is known (tokens are kept as digests).
bool first_admin_of_an_earlier_version(base::SqliteConnection& db,
                                       const std::filesystem::path& credential_path);

base::Status bootstrap_first_admin(base::SqliteConnection& db,
                                   const std::filesystem::path& credential_path,
                                   const base::Clock& clock, std::ostream& out);

}  // namespace tallyport::server
