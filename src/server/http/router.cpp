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
  MethodRoute route{Method::get, {}, AccessClass::any_caller, false, {}, std::move(answer)};
  return route;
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

constexpr std::string_view kCollaborationLimitedPaths[] = {
    "/api/workflows/{id}/enrichment",
    "/api/collaboration/sync",
    "/api/collaboration/leave",
    "/api/chat/messages",
    "/api/chat/messages/{id}",
    "/api/chat/read",
    "/api/agents",
    "/api/agents/{id}",
    "/api/agent-jobs/claim",
    "/api/agent-jobs/{id}/cancel",
    "/api/agent-jobs/{id}/retry",
    "/api/agent-jobs/{id}/complete",
    "/api/agent-jobs/{id}/fail",
};

// The enrichment start shares the 32 KiB limit but not this sentence.
constexpr std::string_view kCollaborationMessageOperations[] = {
    "sendChatMessage",   "editChatMessage",          "markChatRead",
    "syncCollaboration", "leaveCollaboration",       "createAgent",
    "updateAgent",       "claimAssignedAgentJob",    "cancelAgentJob",
    "retryAgentJob",     "completeAssignedAgentJob", "failAssignedAgentJob",
};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view item) {
  return std::find(std::begin(list), std::end(list), item) != std::end(list);
}

}  // namespace

std::size_t body_limit_for(std::string_view pattern) {
  return listed(kCollaborationLimitedPaths, pattern) ? kCollaborationBodyLimit : kServerBodyLimit;
}

api::ApiError too_large_for(std::string_view operation_id) {
  api::ApiError error = api::json_rejection(api::BodyFailure::too_large);
  if (listed(kCollaborationMessageOperations, operation_id)) {
    error.message = std::string(api::kCollaborationTooLargeMessage);
  } else if (operation_id == "startWorkflowEnrichment") {
    error.message = std::string(api::kEnrichmentTooLargeMessage);
  }
  return error;
}

PathRoute route_path(std::string_view pattern, std::vector<MethodRoute> methods) {
  return PathRoute{pattern, body_limit_for(pattern), std::move(methods)};
}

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
  if (method == "HEAD") method = "GET";
  for (const auto& m : methods) {
    if (method_text(m.method) == method) return &m;
  }
  return nullptr;
}

std::string PathRoute::allow() const {
  std::string out;
  for (const auto& m : methods) {
    if (!out.empty()) out += ", ";
    out += method_text(m.method);
    if (m.method == Method::get) out += ", HEAD";
  }
  return out;
}

std::optional<Router::Match> Router::match(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const auto given = segments(path);
  for (const auto& route : routes_) {
    const auto wanted = segments(route.pattern);
    if (wanted.size() != given.size()) continue;
    Match m{&route, {}};
    bool ok = true;
    for (std::size_t i = 0; i < wanted.size() && ok; ++i) {
      if (wanted[i].starts_with('{')) {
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

MethodRoute api_route(Method method, std::string_view operation, AccessClass access, bool body,
                      PrepareJob prepare) {
  return MethodRoute{method, operation, access, body, std::move(prepare), {}};
}

// The discovery routes and the accounts: the API index, its contract, the caller, the members.
void add_account_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(route_path("/api", {api_route(Method::get, "discoverApi", AccessClass::discovery,
                                                 false, discover_api(state))}));
  routes.push_back(route_path("/api/openapi.json",
                              {api_route(Method::get, "getOpenApi", AccessClass::discovery, false,
                                         get_openapi(state, served_openapi_document()))}));
  routes.push_back(route_path(
      "/api/me",
      {api_route(Method::get, "getIdentity", AccessClass::discovery, false, get_identity(state))}));
  routes.push_back(route_path(
      "/api/users",
      {api_route(Method::get, "listUsers", AccessClass::viewer, false, list_users(state)),
       api_route(Method::post, "createUser", AccessClass::admin, true, create_user(state))}));
  routes.push_back(route_path(
      "/api/users/{id}",
      {api_route(Method::del, "revokeUser", AccessClass::revoke, false, revoke_user(state)),
       api_route(Method::put, "changeUserRole", AccessClass::admin, true,
                 change_user_role(state))}));
  routes.push_back(route_path("/api/users/{id}/rotate",
                              {api_route(Method::post, "rotateAccessToken", AccessClass::admin,
                                         false, rotate_access_token(state))}));
}

// Collaboration: the live sync, the chat, its notifications and the relationship graph.
void add_collaboration_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(route_path("/api/collaboration/sync",
                              {api_route(Method::post, "syncCollaboration", AccessClass::viewer,
                                         true, sync_collaboration(state))}));
  routes.push_back(route_path("/api/collaboration/leave",
                              {api_route(Method::post, "leaveCollaboration", AccessClass::viewer,
                                         true, leave_collaboration(state))}));
  routes.push_back(route_path("/api/chat/messages",
                              {api_route(Method::get, "getChatHistory", AccessClass::viewer, false,
                                         get_chat_history(state)),
                               api_route(Method::post, "sendChatMessage", AccessClass::viewer, true,
                                         send_chat_message(state))}));
  routes.push_back(route_path("/api/chat/messages/{id}",
                              {api_route(Method::put, "editChatMessage", AccessClass::viewer, true,
                                         edit_chat_message(state))}));
  routes.push_back(
      route_path("/api/chat/rooms", {api_route(Method::get, "listChatRooms", AccessClass::viewer,
                                               false, list_chat_rooms(state))}));
  routes.push_back(route_path(
      "/api/chat/read",
      {api_route(Method::post, "markChatRead", AccessClass::viewer, true, mark_chat_read(state))}));
  routes.push_back(route_path("/api/chat/notifications",
                              {api_route(Method::get, "listChatNotifications", AccessClass::viewer,
                                         false, list_chat_notifications(state))}));
  routes.push_back(route_path(
      "/api/graph",
      {api_route(Method::get, "getIocGraph", AccessClass::viewer, false, get_ioc_graph(state))}));
}

// The AI agents and their jobs, for people and for the external agents that claim them.
void add_agent_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(route_path(
      "/api/agents",
      {api_route(Method::get, "listAgents", AccessClass::viewer, false, list_agents(state)),
       api_route(Method::post, "createAgent", AccessClass::admin, true, create_agent(state))}));
  routes.push_back(route_path(
      "/api/agents/{id}",
      {api_route(Method::put, "updateAgent", AccessClass::admin, true, update_agent(state))}));
  routes.push_back(
      route_path("/api/agent-jobs", {api_route(Method::get, "listAgentJobs", AccessClass::viewer,
                                               false, list_agent_jobs(state))}));
  routes.push_back(
      route_path("/api/agent-jobs/claim",
                 {api_route(Method::post, "claimAssignedAgentJob", AccessClass::external_agent,
                            true, claim_agent_job(state))}));
  routes.push_back(
      route_path("/api/agent-jobs/{id}/complete",
                 {api_route(Method::post, "completeAssignedAgentJob", AccessClass::external_agent,
                            true, complete_agent_job(state))}));
  routes.push_back(
      route_path("/api/agent-jobs/{id}/fail",
                 {api_route(Method::post, "failAssignedAgentJob", AccessClass::external_agent, true,
                            fail_agent_job(state))}));
  routes.push_back(route_path("/api/agent-jobs/{id}/retry",
                              {api_route(Method::post, "retryAgentJob", AccessClass::viewer, true,
                                         retry_agent_job(state))}));
  routes.push_back(route_path("/api/agent-jobs/{id}/cancel",
                              {api_route(Method::post, "cancelAgentJob", AccessClass::viewer, true,
                                         cancel_agent_job(state))}));
}

// Shared investigations, their sightings and the team audit.
void add_investigation_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(
      route_path("/api/investigations",
                 {api_route(Method::get, "listSharedInvestigations", AccessClass::viewer, false,
                            list_shared_investigations(state)),
                  api_route(Method::post, "saveSharedInvestigation", AccessClass::reviewer, true,
                            save_shared_investigation(state))}));
  routes.push_back(
      route_path("/api/investigations/{id}",
                 {api_route(Method::get, "loadSharedInvestigation", AccessClass::viewer, false,
                            load_shared_investigation(state))}));
  routes.push_back(route_path("/api/investigation-history/{id}",
                              {api_route(Method::get, "findSharedSightings", AccessClass::viewer,
                                         false, find_shared_sightings(state))}));
  routes.push_back(
      route_path("/api/audit", {api_route(Method::get, "listTeamAudit", AccessClass::viewer, false,
                                          list_team_audit(state))}));
}

// Shared workflows: their review, publication requests, releases, feeds, enrichment and audit.
void add_workflow_routes(std::vector<PathRoute>& routes, const AppState& state) {
  routes.push_back(route_path(
      "/api/workflows",
      {api_route(Method::get, "listWorkflows", AccessClass::viewer, false, list_workflows(state)),
       api_route(Method::post, "createWorkflow", AccessClass::admin, true,
                 create_workflow(state))}));
  routes.push_back(route_path(
      "/api/workflows/{id}",
      {api_route(Method::get, "getWorkflow", AccessClass::viewer, false, get_workflow(state)),
       api_route(Method::put, "configureWorkflow", AccessClass::admin, true,
                 configure_workflow(state))}));
  routes.push_back(route_path("/api/workflows/{id}/validate",
                              {api_route(Method::get, "validateWorkflow", AccessClass::viewer,
                                         false, validate_workflow(state))}));
  routes.push_back(route_path("/api/workflows/{id}/prepare",
                              {api_route(Method::post, "prepareWorkflow", AccessClass::reviewer,
                                         true, prepare_workflow(state))}));
  routes.push_back(route_path("/api/workflows/{id}/decisions",
                              {api_route(Method::post, "decideIndicators", AccessClass::reviewer,
                                         true, decide_workflow_indicators(state))}));
  routes.push_back(route_path("/api/workflows/{id}/renew",
                              {api_route(Method::post, "renewIndicators", AccessClass::reviewer,
                                         true, renew_indicators(state))}));
  routes.push_back(route_path("/api/workflows/{id}/verify",
                              {api_route(Method::post, "verifyIndicators", AccessClass::publisher,
                                         true, verify_indicators(state))}));
  routes.push_back(route_path("/api/workflows/{id}/publish",
                              {api_route(Method::post, "publishWorkflow", AccessClass::publisher,
                                         true, publish_workflow(state))}));
  routes.push_back(
      route_path("/api/workflows/{id}/publication-requests",
                 {api_route(Method::get, "listPublicationRequests", AccessClass::viewer, false,
                            list_publication_requests(state)),
                  api_route(Method::post, "requestPublication", AccessClass::reviewer, true,
                            request_publication(state))}));
  routes.push_back(route_path("/api/workflows/{id}/publication-requests/{request_id}/approve",
                              {api_route(Method::post, "approvePublication", AccessClass::publisher,
                                         true, approve_publication(state))}));
  routes.push_back(route_path("/api/workflows/{id}/publication-requests/{request_id}/reject",
                              {api_route(Method::post, "rejectPublication", AccessClass::publisher,
                                         true, reject_publication(state))}));
  routes.push_back(route_path(
      "/api/workflows/{id}/releases",
      {api_route(Method::get, "listReleases", AccessClass::viewer, false, list_releases(state))}));
  routes.push_back(route_path(
      "/api/workflows/{id}/releases/{release_id}",
      {api_route(Method::get, "getRelease", AccessClass::viewer, false, get_release(state))}));
  routes.push_back(route_path("/api/workflows/{id}/releases/{release_id}/bundle",
                              {api_route(Method::get, "downloadReleaseBundle", AccessClass::viewer,
                                         false, download_release_bundle(state))}));
  routes.push_back(route_path("/api/workflows/{id}/feed/{format}",
                              {api_route(Method::get, "getPublishedFeed", AccessClass::feed_reader,
                                         false, get_published_feed(state))}));
  routes.push_back(
      route_path("/api/workflows/{id}/enrichment",
                 {api_route(Method::get, "getWorkflowEnrichment", AccessClass::viewer, false,
                            get_workflow_enrichment(state)),
                  api_route(Method::post, "startWorkflowEnrichment", AccessClass::reviewer, true,
                            start_workflow_enrichment(state))}));
  routes.push_back(route_path("/api/workflows/{id}/audit",
                              {api_route(Method::get, "listWorkflowAudit", AccessClass::viewer,
                                         false, list_workflow_audit(state))}));
}

}  // namespace

Router build_router(const AppState& state) {
  std::vector<PathRoute> routes;
  routes.push_back(route_path("/health", {static_get([state] { return health(state); })}));
  for (const WebclientAsset& asset : webclient_assets()) {
    routes.push_back(route_path(
        asset.path, {static_get([asset] { return fixed(asset.content_type, asset.body); })}));
  }
  add_account_routes(routes, state);
  add_collaboration_routes(routes, state);
  add_agent_routes(routes, state);
  add_investigation_routes(routes, state);
  add_workflow_routes(routes, state);
  return Router(std::move(routes));
}

}  // namespace tallyport::server::http
