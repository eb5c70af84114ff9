/*
 * Builds the table of paths the server answers and finds the entry for a request. build_router
 * fills one vector, with the health probe and web client files first and the API groups after;
 * Router::match walks it in that order and returns the first entry whose segments fit, with its
 * raw parameters. PathRoute::find then picks the method within that entry, and allow lists the
 * methods it has. Static routes carry a callable that makes the answer, while API routes carry a
 * prepare job with their access class and body kind, from which the size limit and its refusal are
 * derived.
 */
#include "server/http/router.h"

#include <algorithm>
#include <iterator>

#include "base/json/writer.h"
#include "server/accounts/authentication.h"
#include "server/http/agent_handlers.h"
#include "server/http/api_contract.h"
#include "server/http/collaboration_handlers.h"
#include "server/http/enrichment_handlers.h"
#include "server/http/investigation_handlers.h"
#include "server/http/team_handlers.h"
#include "server/http/webclient_assets.h"
#include "server/http/workflow_handlers.h"

namespace tallyport::server::http {

Answer::Answer(base::json::Value value) : json(std::move(value)) {}
Answer::Answer(api::ApiResponse whole) : response(std::move(whole)) {}
namespace {

// Splits a path at its slashes after skipping the first character, which the caller must know to
// be a slash. "/api/users" gives "api" and "users"; "/api/users/" gives a third, empty segment, so
// a trailing slash makes a different path. "/" gives one empty segment and an empty path gives
// none. The views point into the given path and are valid only while its text is.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

api::ApiResponse fixed(std::string_view content_type, std::string_view body) {
  api::ApiResponse answer;
  answer.headers.emplace_back("content-type", content_type);
  answer.body = body;
  return answer;
}

MethodRoute static_get(FixedAnswer answer) {
  return MethodRoute{.method = Method::get, .answer = std::move(answer)};
}

// The health probe reports a store left poisoned by a failed job, so that an operator sees
// that every API request now fails.
api::ApiResponse health(const AppState& state) {
  if (state.store && state.store->poisoned()) {
    api::ApiResponse answer = fixed("application/json", R"({"status":"unavailable"})");
    answer.status = 503;
    return answer;
  }
  return fixed("application/json", R"({"status":"ok"})");
}

}  // namespace

// The enrichment and collaboration kinds share the return below the switch, so they have one limit
// and differ only in the message too_large gives. With no default label, a compiler that warns
// about unhandled enumerators will point here when a kind is added.
std::size_t body_limit_bytes(RequestBody body) {
  switch (body) {
    case RequestBody::none:
      return 0;
    case RequestBody::server_limit:
      return kServerBodyLimit;
    case RequestBody::enrichment_limit:
    case RequestBody::collaboration_limit:
      break;
  }
  return kCollaborationBodyLimit;
}

api::ApiError too_large(RequestBody body) {
  api::ApiError error = api::json_rejection(api::BodyFailure::too_large);
  switch (body) {
    case RequestBody::none:
    case RequestBody::server_limit:
      break;
    case RequestBody::enrichment_limit:
      error.message = std::string(api::kEnrichmentTooLargeMessage);
      break;
    case RequestBody::collaboration_limit:
      error.message = std::string(api::kCollaborationTooLargeMessage);
      break;
  }
  return error;
}

// The del case leaves the switch to share the last return, so the function returns a value on
// every path. find compares these texts with the request's method and allow joins them, so they
// must stay upper case, as HTTP method names are case-sensitive.
std::string_view method_text(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::post:
      return "POST";
    case Method::put:
      return "PUT";
    case Method::del:
      break;
  }
  return "DELETE";
}

const MethodRoute* PathRoute::find(std::string_view method) const {
  // method_text never yields HEAD, so without this line a HEAD request would find nothing even on
  // a path with GET. It gets the GET route; leaving out the body is not done at this point.
  if (method == "HEAD") method = "GET";
  for (const auto& m : methods) {
    if (method_text(m.method) == method) return &m;
  }
  return nullptr;
}

// Joins the methods in the order they were registered. For "/api/users" that gives "GET, HEAD,
// POST", and for "/api/users/{id}" it gives "DELETE, PUT".
std::string PathRoute::allow() const {
  std::string out;
  for (const auto& m : methods) {
    if (!out.empty()) out += ", ";
    out += method_text(m.method);
    // HEAD is listed beside GET because find serves it from the GET route; the two must change
    // together.
    if (m.method == Method::get) out += ", HEAD";
  }
  return out;
}

// Compares the path with each pattern segment by segment; a pattern segment starting with a brace
// takes any text that is not empty, and the rest must be equal byte for byte. The first fit wins,
// so a fixed pattern must stand before one with a parameter that could also take the path. The
// method plays no part here. The result points into routes_, so it may be used only while the
// router lives.
std::optional<Router::Match> Router::match(std::string_view path) const {
  // segments skips the first character unseen, so without this test "xapi/users" would match
  // "/api/users".
  if (path.empty() || path.front() != '/') return std::nullopt;
  const auto given = segments(path);
  for (const auto& route : routes_) {
    const auto wanted = segments(route.pattern);
    if (wanted.size() != given.size()) continue;
    // Made anew for each route, so parameters collected from a pattern that failed halfway are
    // dropped.
    Match m{&route, {}};
    bool ok = true;
    for (std::size_t i = 0; i < wanted.size() && ok; ++i) {
      if (wanted[i].starts_with('{')) {
        // An empty value ends the match: "/api/users/" has three segments like "/api/users/{id}",
        // but its last is empty, so that pattern refuses it. Other values are kept as they came,
        // with no percent-decoding, in pattern order.
        ok = !given[i].empty();
        m.raw_params.emplace_back(given[i]);
      } else {
        ok = wanted[i] == given[i];
      }
    }
    if (ok) return m;
  }
  return std::nullopt;
}

api::ApiResponse not_found_fallback() { return api::ApiError::not_found().into_response(); }

namespace {

// Bundles what an API route must state: its id, who may call it, what body it takes and the job
// that prepares its answer. All the arguments are required, so a route made here cannot leave out
// its access class or body kind.
MethodRoute api_route(Method method, std::string_view operation, AccessClass access,
                      RequestBody body, PrepareJob prepare) {
  return MethodRoute{.method = method,
                     .operation_id = operation,
                     .access_class = access,
                     .body = body,
                     .prepare = std::move(prepare)};
}

// The discovery routes and the accounts: the API index, its contract, the caller, the members.
void add_account_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(PathRoute{"/api",
                             {api_route(Method::get, "discoverApi", AccessClass::discovery,
                                        RequestBody::none, discover_api(state))}});
  // served_openapi_document runs once here, as the table is built, and its result is handed to
  // get_openapi.
  routes.push_back(
      PathRoute{"/api/openapi.json",
                {api_route(Method::get, "getOpenApi", AccessClass::discovery, RequestBody::none,
                           get_openapi(state, served_openapi_document()))}});
  routes.push_back(PathRoute{"/api/me",
                             {api_route(Method::get, "getIdentity", AccessClass::discovery,
                                        RequestBody::none, get_identity(state))}});
  // Both methods of a path belong in one entry. match stops at the first entry that fits the path,
  // so a second entry for "/api/users" would never be reached and its methods would seem not to
  // exist.
  routes.push_back(PathRoute{"/api/users",
                             {api_route(Method::get, "listUsers", AccessClass::viewer,
                                        RequestBody::none, list_users(state)),
                              api_route(Method::post, "createUser", AccessClass::admin,
                                        RequestBody::server_limit, create_user(state))}});
  // Revoking has an access class of its own, apart from admin, so the two methods on this path can
  // be open to different callers. It takes no body, while a role change reads one.
  routes.push_back(PathRoute{"/api/users/{id}",
                             {api_route(Method::del, "revokeUser", AccessClass::revoke,
                                        RequestBody::none, revoke_user(state)),
                              api_route(Method::put, "changeUserRole", AccessClass::admin,
                                        RequestBody::server_limit, change_user_role(state))}});
  routes.push_back(PathRoute{"/api/users/{id}/rotate",
                             {api_route(Method::post, "rotateAccessToken", AccessClass::admin,
                                        RequestBody::none, rotate_access_token(state))}});
}

// Collaboration: the live sync, the chat, its notifications and the relationship graph.
void add_collaboration_routes(std::vector<PathRoute>& routes, const AppState& state) {
  // The writes in this group ask only for the viewer class, unlike creating a user above, which
  // asks for admin. They take the collaboration limit, and a body over it is refused with the
  // collaboration message.
  routes.push_back(
      PathRoute{"/api/collaboration/sync",
                {api_route(Method::post, "syncCollaboration", AccessClass::viewer,
                           RequestBody::collaboration_limit, sync_collaboration(state))}});
  routes.push_back(
      PathRoute{"/api/collaboration/leave",
                {api_route(Method::post, "leaveCollaboration", AccessClass::viewer,
                           RequestBody::collaboration_limit, leave_collaboration(state))}});
  routes.push_back(
      PathRoute{"/api/chat/messages",
                {api_route(Method::get, "getChatHistory", AccessClass::viewer, RequestBody::none,
                           get_chat_history(state)),
                 api_route(Method::post, "sendChatMessage", AccessClass::viewer,
                           RequestBody::collaboration_limit, send_chat_message(state))}});
  routes.push_back(
      PathRoute{"/api/chat/messages/{id}",
                {api_route(Method::put, "editChatMessage", AccessClass::viewer,
                           RequestBody::collaboration_limit, edit_chat_message(state))}});
  routes.push_back(PathRoute{"/api/chat/rooms",
                             {api_route(Method::get, "listChatRooms", AccessClass::viewer,
                                        RequestBody::none, list_chat_rooms(state))}});
  routes.push_back(PathRoute{"/api/chat/read",
                             {api_route(Method::post, "markChatRead", AccessClass::viewer,
                                        RequestBody::collaboration_limit, mark_chat_read(state))}});
  routes.push_back(PathRoute{"/api/chat/notifications",
                             {api_route(Method::get, "listChatNotifications", AccessClass::viewer,
                                        RequestBody::none, list_chat_notifications(state))}});
  routes.push_back(PathRoute{"/api/graph",
                             {api_route(Method::get, "getIocGraph", AccessClass::viewer,
                                        RequestBody::none, get_ioc_graph(state))}});
}

// The AI agents and their jobs, for people and for the external agents that claim them.
void add_agent_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(PathRoute{"/api/agents",
                             {api_route(Method::get, "listAgents", AccessClass::viewer,
                                        RequestBody::none, list_agents(state)),
                              api_route(Method::post, "createAgent", AccessClass::admin,
                                        RequestBody::collaboration_limit, create_agent(state))}});
  routes.push_back(PathRoute{"/api/agents/{id}",
                             {api_route(Method::put, "updateAgent", AccessClass::admin,
                                        RequestBody::collaboration_limit, update_agent(state))}});
  routes.push_back(PathRoute{"/api/agent-jobs",
                             {api_route(Method::get, "listAgentJobs", AccessClass::viewer,
                                        RequestBody::none, list_agent_jobs(state))}});
  // The fixed "claim" segment stands where the routes below have an id. They are longer by one
  // segment, so none can take this path; a route "/api/agent-jobs/{id}" added before it would take
  // "claim" as an id and hide it.
  routes.push_back(
      PathRoute{"/api/agent-jobs/claim",
                {api_route(Method::post, "claimAssignedAgentJob", AccessClass::external_agent,
                           RequestBody::collaboration_limit, claim_agent_job(state))}});
  routes.push_back(
      PathRoute{"/api/agent-jobs/{id}/complete",
                {api_route(Method::post, "completeAssignedAgentJob", AccessClass::external_agent,
                           RequestBody::collaboration_limit, complete_agent_job(state))}});
  routes.push_back(
      PathRoute{"/api/agent-jobs/{id}/fail",
                {api_route(Method::post, "failAssignedAgentJob", AccessClass::external_agent,
                           RequestBody::collaboration_limit, fail_agent_job(state))}});
  routes.push_back(
      PathRoute{"/api/agent-jobs/{id}/retry",
                {api_route(Method::post, "retryAgentJob", AccessClass::viewer,
                           RequestBody::collaboration_limit, retry_agent_job(state))}});
  routes.push_back(
      PathRoute{"/api/agent-jobs/{id}/cancel",
                {api_route(Method::post, "cancelAgentJob", AccessClass::viewer,
                           RequestBody::collaboration_limit, cancel_agent_job(state))}});
}

// Shared investigations, their sightings and the team audit.
void add_investigation_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(
      PathRoute{"/api/investigations",
                {api_route(Method::get, "listSharedInvestigations", AccessClass::viewer,
                           RequestBody::none, list_shared_investigations(state)),
                 api_route(Method::post, "saveSharedInvestigation", AccessClass::reviewer,
                           RequestBody::server_limit, save_shared_investigation(state))}});
  routes.push_back(PathRoute{"/api/investigations/{id}",
                             {api_route(Method::get, "loadSharedInvestigation", AccessClass::viewer,
                                        RequestBody::none, load_shared_investigation(state))}});
  // A prefix of its own keeps this apart from "/api/investigations/{id}": both have three
  // segments, but their second differs, so the order of the two does not matter.
  routes.push_back(PathRoute{"/api/investigation-history/{id}",
                             {api_route(Method::get, "findSharedSightings", AccessClass::viewer,
                                        RequestBody::none, find_shared_sightings(state))}});
  routes.push_back(PathRoute{"/api/audit",
                             {api_route(Method::get, "listTeamAudit", AccessClass::viewer,
                                        RequestBody::none, list_team_audit(state))}});
}

// Shared workflows: their review, publication requests, releases, feeds, enrichment and audit.
void add_workflow_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(PathRoute{"/api/workflows",
                             {api_route(Method::get, "listWorkflows", AccessClass::viewer,
                                        RequestBody::none, list_workflows(state)),
                              api_route(Method::post, "createWorkflow", AccessClass::admin,
                                        RequestBody::server_limit, create_workflow(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}",
                             {api_route(Method::get, "getWorkflow", AccessClass::viewer,
                                        RequestBody::none, get_workflow(state)),
                              api_route(Method::put, "configureWorkflow", AccessClass::admin,
                                        RequestBody::server_limit, configure_workflow(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/validate",
                             {api_route(Method::get, "validateWorkflow", AccessClass::viewer,
                                        RequestBody::none, validate_workflow(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/prepare",
                             {api_route(Method::post, "prepareWorkflow", AccessClass::reviewer,
                                        RequestBody::server_limit, prepare_workflow(state))}});
  routes.push_back(
      PathRoute{"/api/workflows/{id}/decisions",
                {api_route(Method::post, "decideIndicators", AccessClass::reviewer,
                           RequestBody::server_limit, decide_workflow_indicators(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/renew",
                             {api_route(Method::post, "renewIndicators", AccessClass::reviewer,
                                        RequestBody::server_limit, renew_indicators(state))}});
  // The class changes here: preparing, deciding and renewing above need reviewer, while verifying
  // and publishing need publisher. The publication requests below are split the same way, with
  // asking open to reviewer and approving or rejecting to publisher.
  routes.push_back(PathRoute{"/api/workflows/{id}/verify",
                             {api_route(Method::post, "verifyIndicators", AccessClass::publisher,
                                        RequestBody::server_limit, verify_indicators(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/publish",
                             {api_route(Method::post, "publishWorkflow", AccessClass::publisher,
                                        RequestBody::server_limit, publish_workflow(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/publication-requests",
                             {api_route(Method::get, "listPublicationRequests", AccessClass::viewer,
                                        RequestBody::none, list_publication_requests(state)),
                              api_route(Method::post, "requestPublication", AccessClass::reviewer,
                                        RequestBody::server_limit, request_publication(state))}});
  // Two parameters come out in pattern order: "/api/workflows/w1/publication-requests/r2/approve"
  // gives "w1" and then "r2". Swapping them in the pattern would swap the values without any error
  // here.
  routes.push_back(PathRoute{"/api/workflows/{id}/publication-requests/{request_id}/approve",
                             {api_route(Method::post, "approvePublication", AccessClass::publisher,
                                        RequestBody::server_limit, approve_publication(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/publication-requests/{request_id}/reject",
                             {api_route(Method::post, "rejectPublication", AccessClass::publisher,
                                        RequestBody::server_limit, reject_publication(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/releases",
                             {api_route(Method::get, "listReleases", AccessClass::viewer,
                                        RequestBody::none, list_releases(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/releases/{release_id}",
                             {api_route(Method::get, "getRelease", AccessClass::viewer,
                                        RequestBody::none, get_release(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/releases/{release_id}/bundle",
                             {api_route(Method::get, "downloadReleaseBundle", AccessClass::viewer,
                                        RequestBody::none, download_release_bundle(state))}});
  // The only route with the feed_reader class. The format takes any text that is not empty, so an
  // unknown one still matches and is left to the handler.
  routes.push_back(PathRoute{"/api/workflows/{id}/feed/{format}",
                             {api_route(Method::get, "getPublishedFeed", AccessClass::feed_reader,
                                        RequestBody::none, get_published_feed(state))}});
  // The POST here is the only one with the enrichment limit. It allows as many bytes as the
  // collaboration one, but a body over it is refused with the enrichment message.
  routes.push_back(
      PathRoute{"/api/workflows/{id}/enrichment",
                {api_route(Method::get, "getWorkflowEnrichment", AccessClass::viewer,
                           RequestBody::none, get_workflow_enrichment(state)),
                 api_route(Method::post, "startWorkflowEnrichment", AccessClass::reviewer,
                           RequestBody::enrichment_limit, start_workflow_enrichment(state))}});
  routes.push_back(PathRoute{"/api/workflows/{id}/audit",
                             {api_route(Method::get, "listWorkflowAudit", AccessClass::viewer,
                                        RequestBody::none, list_workflow_audit(state))}});
}

}  // namespace

Router build_router(const AppState& state) {
  std::vector<PathRoute> routes;
  // The callable is stored and not run here, so the poisoned flag is read when the probe is
  // answered rather than once as the table is built.
  routes.push_back(PathRoute{"/health", {static_get([state] { return health(state); })}});
  for (const WebclientAsset& asset : webclient_assets()) {
    // The asset is captured by value, so the callable does not depend on the loop's range after it
    // ends. These entries stand before the API groups, so an asset with the same path as an API
    // route would win.
    routes.push_back(PathRoute{
        asset.path, {static_get([asset] { return fixed(asset.content_type, asset.body); })}});
  }
  add_account_routes(routes, state);
  add_collaboration_routes(routes, state);
  add_agent_routes(routes, state);
  add_investigation_routes(routes, state);
  add_workflow_routes(routes, state);
  return Router(std::move(routes));
}

}  // namespace tallyport::server::http
