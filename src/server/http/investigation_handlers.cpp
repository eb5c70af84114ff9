/*
 * Turns shared-investigation requests into deferred database work in two stages. The outer lambda
 * runs with the request at hand and copies out what the work needs; the inner one, wrapped by
 * `operation`, later receives a connection and the caller and delegates to the function of the
 * same name in `server`. Only saving reads a body, the caller and the engine services.
 */
#include "server/http/investigation_handlers.h"

#include <memory>

#include "engine/analysis.h"
#include "server/api/collaboration_bodies.h"
#include "server/http/operation.h"
#include "server/investigations/investigation_endpoints.h"

namespace tallyport::server::http {

PrepareJob save_shared_investigation(const AppState& state) {
  // Captured by value, since the returned job outlives the reference parameter.
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // Parsing comes first, so a malformed body returns its error before `operation` is reached.
    auto body = api::json_rejection(api::Save::deserialize(parts.body));
    if (!body) return std::move(body).error();
    return operation(
        state, parts,
        // Held by pointer: a review can be large, and the work is copied as a function.
        [body = std::make_shared<const api::Save>(std::move(*body)), clock = state.clock,
         executor = state.executor](base::SqliteConnection& db,
                                    const api::User& caller) -> api::ApiResult<base::json::Value> {
          // Both are dereferenced below, so a state lacking either yields an internal error when
          // the work runs.
          if (clock == nullptr || executor == nullptr) return api::ApiError::internal();
          const engine::EngineServices services(*clock, *executor);
          return server::save_shared_investigation(db, caller, *body, *clock, services);
        });
  };
}

PrepareJob list_shared_investigations(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    return operation(state, parts, [](base::SqliteConnection& db, const api::User&) {
      // The `server::` qualifier is required: unqualified, the name would find this enclosing
      // function's own overload.
      return server::list_shared_investigations(db);
    });
  };
}

PrepareJob load_shared_investigation(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // The first route parameter; `at` throws if the route captured none.
    const std::string id = parts.params.at(0);
    return operation(state, parts, [id](base::SqliteConnection& db, const api::User&) {
      return server::load_shared_investigation(db, id);
    });
  };
}

PrepareJob find_shared_sightings(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    // `id` is copied in because the work runs after this local is gone.
    return operation(state, parts, [id](base::SqliteConnection& db, const api::User&) {
      return server::find_shared_sightings(db, id);
    });
  };
}

}  // namespace tallyport::server::http
