#pragma once

// The operations of the server core: identity, discovery and the member routes, each as the
// work a route runs on the blocking pool, and the store access that backs them.

#include <memory>
#include <optional>
#include <string_view>

#include "server/http/app_state.h"
#include "server/http/router.h"
#include "server/store/server_store.h"

namespace tallyport::server::http {

// The real database behind the store lock.
class StoreAccess final : public TeamAccess {
 public:
  // `checkpointer` copies the log of `store`'s connection on a connection of its own; none: the
  // log is copied by SQLite's own rule in the commits.
  explicit StoreAccess(ServerStore store,
                       std::optional<base::SqliteCheckpointer> checkpointer = std::nullopt)
      : store_(std::move(store)), checkpointer_(std::move(checkpointer)) {}
  api::ApiResult<std::string> authenticate_request(const Headers& headers) override;
  base::SqliteConnection* database() override { return &store_.db; }
  ServerStore* server_store() override { return &store_; }
  // A log grown past its bound by the last writes is copied back into the database, by the
  // checkpointer's own connection, so the store's connection stays free. A failure changes
  // nothing: the log stays and the next upkeep copies it.
  void tidy() override {
    if (checkpointer_) (void)checkpointer_->checkpoint_when_due();
  }

 private:
  ServerStore store_;
  std::optional<base::SqliteCheckpointer> checkpointer_;
};

PrepareJob get_identity(const AppState& state);
PrepareJob discover_api(const AppState& state);
PrepareJob list_users(const AppState& state);
PrepareJob create_user(const AppState& state);
PrepareJob revoke_user(const AppState& state);
PrepareJob change_user_role(const AppState& state);
PrepareJob rotate_access_token(const AppState& state);

}  // namespace tallyport::server::http
