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
  return ServerStore{std::move(data_directory), std::move(db), {}, std::move(keys)};
}

}  // namespace tallyport::server
