#include "server/store/server_store.h"

#include "server/store/accounts.h"
#include "server/store/bootstrap.h"
#include "server/store/team_database.h"

namespace tallyport::server {

base::Result<ServerStore> open_server_store(service::DataDirectory data_directory,
                                            const std::filesystem::path& credential_path,
                                            const base::Clock& clock, std::ostream& err) {
  TP_TRY_ASSIGN(base::SqliteConnection db, open_team_database(data_directory.path()));
  TP_TRY_ASSIGN(const std::int64_t accounts, count_users(db));
  if (accounts == 0) TP_TRY_STATUS(bootstrap_first_admin(db, credential_path, clock, err));
  ProviderKeyVault keys(data_directory.path() / kProviderKeyFileName);
  ServerStore store{std::move(data_directory), std::move(db), {}, std::move(keys)};
  // The rooms' message ids are read before the first request, not by the first sync while the
  // syncs after it wait for the lock. A failure here comes again, and is answered, at that sync.
  (void)store.collaboration.room_counts.refresh(store.db);
  return store;
}

}  // namespace tallyport::server
