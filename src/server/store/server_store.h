#pragma once

// What the team server keeps behind its one store lock: the locked data directory, the one
// connection to the team database and the collaboration tables held in memory.

#include <filesystem>
#include <ostream>

#include "base/result.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/agents/provider_keys.h"
#include "server/collaboration/collaboration_state.h"
#include "service/data_directory.h"

namespace tallyport::server {

struct ServerStore {
  // Held so the directory stays locked for as long as the server runs.
  service::DataDirectory data_directory;
  base::SqliteConnection db;
  CollaborationState collaboration;
  // Seals and opens the provider keys of managed agents.
  ProviderKeyVault provider_keys;
};

// A start that failed for lack of space (a full disk or no free inode, on any file it had to
// make) says so and what to do, with `error` as its cause; any other error is returned as it is.
base::Error with_full_disk_advice(base::Error error, const std::filesystem::path& directory);

// Opens and migrates the team database of the data directory and, when it holds no account at
// all (revoked ones count), creates the first administrator with its credential file.
base::Result<ServerStore> open_server_store(service::DataDirectory data_directory,
                                            const std::filesystem::path& credential_path,
                                            const base::Clock& clock, std::ostream& err);

}  // namespace tallyport::server
