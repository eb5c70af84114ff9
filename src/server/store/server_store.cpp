#include "server/store/server_store.h"

#include "base/fs.h"
#include "server/store/accounts.h"
#include "server/store/bootstrap.h"
#include "server/store/team_database.h"

namespace tallyport::server {

// A database that needs no change opens without writing, so freeing space is all that is
// needed before the next start.
base::Error with_full_disk_advice(base::Error error, const std::filesystem::path& directory) {
  return service::with_full_disk_advice(std::move(error), directory, "start the server again");
}

base::Result<ServerStore> open_server_store(service::DataDirectory data_directory,
                                            const std::filesystem::path& credential_path,
                                            const base::Clock& clock, std::ostream& err) {
  auto opened = open_team_database(data_directory.path());
  if (!opened) return with_full_disk_advice(std::move(opened).error(), data_directory.path());
  base::SqliteConnection db = std::move(opened).value();
  TP_TRY_ASSIGN(const std::int64_t accounts, count_users(db));
  if (accounts == 0) {
    auto made = bootstrap_first_admin(db, credential_path, clock, err);
    if (!made) return with_full_disk_advice(std::move(made).error(), data_directory.path());
  } else if (first_admin_of_an_earlier_version(db, credential_path)) {
    err << kEarlierTokensLine << '\n';
  }
  ProviderKeyVault keys(data_directory.path() / kProviderKeyFileName);
  ServerStore store{std::move(data_directory), std::move(db), {}, std::move(keys)};
  // The rooms' message ids are read before the first request, not by the first sync while the
  // syncs after it wait for the lock. A failure here comes again, and is answered, at that sync.
  (void)store.collaboration.room_counts.refresh(store.db);
  return store;
}

}  // namespace tallyport::server
