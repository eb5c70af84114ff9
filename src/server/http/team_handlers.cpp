/*
 * Answers the identity, discovery and member routes, and finds the account behind a bearer token.
 * Each handler returns a job that works in two steps: it first takes what it needs from the
 * request, refusing a bad body at once, and then gives `operation` the work to run later with the
 * database and the caller's account. That work calls the function of the same purpose in the outer
 * `server` namespace, or for identity and discovery builds the JSON from the account alone.
 */
#include "server/http/team_handlers.h"

#include "base/text.h"
#include "base/time.h"
#include "model/program_version.h"
#include "server/accounts/authentication.h"
#include "server/accounts/members.h"
#include "server/api/account_bodies.h"
#include "server/http/operation.h"

namespace tallyport::server::http {
namespace {

using Json = base::json::Value;

// Passes a refusal through unchanged and applies `to_json` only to a success, so the converters
// below never see a failed outcome.
template <typename T, typename F>
api::ApiResult<Json> answer_with(api::ApiResult<T> outcome, F to_json) {
  if (!outcome) return std::move(outcome).error();
  return to_json(*outcome);
}

Json identity_answer(const api::User& user) {
  Json team{Json::Object{}};
  team.set("name", Json("Tallyport team"));
  team.set("single_team", Json(true));
  Json out{Json::Object{}};
  out.set("team", std::move(team));
  out.set("user", api::user_answer(user));
  return out;
}

// The same for every account except `user`: the capability list is not narrowed by the caller's
// kind or role, which is what `note` tells the client.
Json discovery_answer(const api::User& user) {
  Json authentication{Json::Object{}};
  authentication.set("header", Json("Authorization"));
  authentication.set("tokens_in_urls", Json(false));
  authentication.set("type", Json("bearer"));
  Json capabilities{Json::Array{}};
  for (const char* c : {"workflows", "review", "publication", "publication_approvals", "feeds",
                        "ioc_graph", "reputation_enrichment", "chat", "mentions", "replies",
                        "live_sync", "human_invoked_agents"}) {
    capabilities.push_back(Json(c));
  }
  Json caller{Json::Object{}};
  caller.set("id", Json(user.id));
  caller.set("kind", Json(model::as_text(user.kind)));
  caller.set("name", Json(user.name));
  caller.set("role", Json(model::as_text(user.role)));
  Json out{Json::Object{}};
  out.set("authentication", std::move(authentication));
  out.set("capabilities", std::move(capabilities));
  out.set("identity", Json("/api/me"));
  out.set("name", Json("Tallyport team API"));
  out.set("note", Json("Each operation enforces the current account kind and role. Agent and feed "
                       "credentials cannot use human workbench operations."));
  out.set("openapi", Json("/api/openapi.json"));
  out.set("user", std::move(caller));
  out.set("version", Json(model::kProgramVersion));
  return out;
}

}  // namespace

// Yields the account's id, or the refusal of whichever check fails first: the bearer token, then
// the access class. No lock is taken here although `store_.db` is read, so the caller must already
// hold the store lock.
api::ApiResult<std::string> StoreAccess::authenticate_request(const Headers& headers) {
  auto caller = authenticate_bearer(store_.db, authorization_header(headers));
  if (!caller) return std::move(caller).error();
  if (auto admitted = require_access_class(*caller, AccessClass::any_caller); !admitted) {
    return std::move(admitted).error();
  }
  return caller->id;
}

// Header names are compared without regard to ASCII case, and the first match wins when the header
// is repeated. A header present but empty gives an empty view, not `nullopt`. The view points into
// `headers`, which must outlive it.
std::optional<std::string_view> authorization_header(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (base::ascii_iequal(name, "authorization")) return std::string_view(value);
  }
  return std::nullopt;
}

// The job keeps its own copy of the state, so the reference passed in need not outlive this call.
// What the state holds as a bare pointer, such as the clock, is not kept alive by that copy.
PrepareJob get_identity(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    return operation(state, parts,
                     [](base::SqliteConnection&, const api::User& caller) -> api::ApiResult<Json> {
                       return identity_answer(caller);
                     });
  };
}

PrepareJob discover_api(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    return operation(state, parts,
                     [](base::SqliteConnection&, const api::User& caller) -> api::ApiResult<Json> {
                       return discovery_answer(caller);
                     });
  };
}

PrepareJob list_users(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    return operation(state, parts, [](base::SqliteConnection& db, const api::User& caller) {
      // The `server::` prefix is needed: the plain name would find the handler being defined, not
      // the member function it calls. The other handlers that share a name with their function do
      // the same.
      return server::list_users(db, caller);
    });
  };
}

PrepareJob create_user(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // Decoded before `operation` is called, so a body that cannot be read is refused without any
    // work being made for the store.
    auto body = api::json_rejection(api::CreateUser::deserialize(parts.body));
    if (!body) return std::move(body).error();
    return operation(state, parts,
                     [body = std::move(*body), clock = state.clock](base::SqliteConnection& db,
                                                                    const api::User& caller) {
                       return answer_with(
                           server::create_user(db, caller, body.name, body.role, *clock),
                           api::credential_result_answer);
                     });
  };
}

PrepareJob revoke_user(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // Copied because the work runs after this job has returned. `at` throws when there is no
    // parameter, so the route's pattern must have a "{name}" segment.
    const std::string id = parts.params.at(0);
    return operation(
        state, parts,
        [id, clock = state.clock](base::SqliteConnection& db, const api::User& caller) {
          return answer_with(server::revoke_user(db, caller, id, *clock),
                             api::team_user_result_answer);
        });
  };
}

PrepareJob change_user_role(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // The body is checked before the path parameter is read; only the role is kept from it for the
    // work.
    auto body = api::json_rejection(api::UpdateRole::deserialize(parts.body));
    if (!body) return std::move(body).error();
    const std::string id = parts.params.at(0);
    const api::TeamRole role = body->role;
    return operation(
        state, parts,
        [id, role, clock = state.clock](base::SqliteConnection& db, const api::User& caller) {
          return answer_with(server::change_user_role(db, caller, id, role, *clock),
                             api::team_user_result_answer);
        });
  };
}

PrepareJob rotate_access_token(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    return operation(
        state, parts,
        [id, clock = state.clock](base::SqliteConnection& db, const api::User& caller) {
          // Answers in the form `create_user` uses, with the credential, where revoking and
          // changing a role answer with the team user.
          return answer_with(server::rotate_access_token(db, caller, id, *clock),
                             api::credential_result_answer);
        });
  };
}

}  // namespace tallyport::server::http
