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

// A route's JSON body read into its record; a body that does not read is the route's refusal.
template <typename Body>
api::ApiResult<Body> read_body(const RequestParts& parts) {
  return api::json_rejection(Body::deserialize(parts.body));
}

// The first Authorization header, whatever the letter case of its name.
std::optional<std::string_view> authorization_header(const Headers& headers);

// `work` answers an `api::ApiResult` of a JSON value or of a whole answer.
template <typename Work>
BlockingBody operation(const AppState& state, RequestParts& parts, Work work) {
  return [store = state.store, headers = std::move(parts.headers), access = parts.access_class,
          work = std::move(work)]() -> api::ApiResult<Answer> {
    if (!store) return api::ApiError::internal();
    return store->with_lock<Answer>([&](TeamAccess& team) -> api::ApiResult<Answer> {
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
        auto done = work(*whole, *caller);
        if (!done) return std::move(done).error();
        return Answer(std::move(*done));
      } else {
        auto done = work(*db, *caller);
        if (!done) return std::move(done).error();
        return Answer(std::move(*done));
      }
    });
  };
}

}  // namespace tallyport::server::http
