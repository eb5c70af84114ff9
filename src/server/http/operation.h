#pragma once

// The one frame of every API operation: lock the store, authenticate the caller again, test the
// route's access class, then run the work with the database (or the whole store, where the work
// also needs the tables the store keeps in memory) and the caller.

#include <type_traits>
#include <utility>

#include "base/json/value.h"
#include "server/accounts/authentication.h"
#include "server/http/app_state.h"
#include "server/http/router.h"
#include "server/store/server_store.h"

namespace tallyport::server::http {

// The first Authorization header, whatever the letter case of its name.
std::optional<std::string_view> authorization_header(const Headers& headers);

template <typename Work>
BlockingBody operation(const AppState& state, RequestParts& parts, Work work) {
  return [store = state.store, headers = std::move(parts.headers), access = parts.access_class,
          work = std::move(work)]() -> api::ApiResult<base::json::Value> {
    if (!store) return api::ApiError::internal();
    return store->with_lock<base::json::Value>(
        [&](TeamAccess& team) -> api::ApiResult<base::json::Value> {
          base::SqliteConnection* db = team.database();
          if (!db) return api::ApiError::internal();
          auto caller = authenticate_bearer(*db, authorization_header(headers));
          if (!caller) return std::move(caller).error();
          if (auto allowed = require_access_class(*caller, access); !allowed) {
            return std::move(allowed).error();
          }
          if constexpr (std::is_invocable_v<Work&, ServerStore&, const api::User&>) {
            ServerStore* whole = team.server_store();
            if (!whole) return api::ApiError::internal();
            return work(*whole, *caller);
          } else {
            return work(*db, *caller);
          }
        });
  };
}

}  // namespace tallyport::server::http
