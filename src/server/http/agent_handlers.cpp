/*
 * Builds the job for each agent route in two stages. The outer lambda reads and checks the path,
 * query or body, and a failure there returns before `operation` is called. The inner lambda,
 * handed to `operation`, does the database work for the caller it is given. Inner lambdas own what
 * they need by copy or move, since they outlive the outer call and its local values. `state.clock`
 * is a borrowed pointer, so copying it shares the server's clock.
 */
#include "server/http/agent_handlers.h"

#include "server/agents/agent_config.h"
#include "server/agents/agent_job_routes.h"
#include "server/agents/agent_management.h"
#include "server/api/query.h"
#include "server/collaboration/request_checks.h"
#include "server/http/collaboration_handlers.h"
#include "server/http/operation.h"

namespace tallyport::server::http {
namespace {

using Json = base::json::Value;

// Shared by create and update, so both accept exactly the same configurations. The validation
// works on the typed value and so runs only once the body has been deserialized.
api::ApiResult<api::AgentConfig> read_agent_config(const RequestParts& parts) {
  TP_TRY_ASSIGN(api::AgentConfig config,
                api::json_rejection(api::AgentConfig::deserialize(parts.body)));
  TP_TRY_STATUS(validate_agent_config(config));
  return config;
}

// The retry and cancel routes: the path id and the attempt the member saw.
template <typename Work>
PrepareJob attempt_route(const AppState& state, Work work) {
  // `work` is any callable taking the connection, caller, job id, attempt and clock in that order;
  // it is the only thing in which the two routes differ.
  return [state, work](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // `at(0)` throws when there is no path parameter, so the route must be registered with the id
    // as its first one.
    TP_TRY_ASSIGN(const std::int64_t id, path_integer(parts.params.at(0)));
    TP_TRY_ASSIGN(const api::AttemptRequest request, read_body<api::AttemptRequest>(parts));
    return operation(state, parts,
                     [work, id, attempt = request.expected_attempt, clock = state.clock](
                         base::SqliteConnection& db, const api::User& caller) {
                       return work(db, caller, id, attempt, *clock);
                     });
  };
}

}  // namespace

PrepareJob list_agents(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // Nothing in the request needs checking here, so the job goes straight to `operation`.
    return operation(state, parts, [](base::SqliteConnection& db, const api::User& caller) {
      return list_agents_body(db, caller);
    });
  };
}

PrepareJob create_agent(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::AgentConfig config, read_agent_config(parts));
    // Takes the whole `ServerStore` and not just a connection, because the work needs the provider
    // keys beside the database.
    return operation(state, parts,
                     [config = std::move(config), clock = state.clock](ServerStore& store,
                                                                       const api::User& caller) {
                       return create_agent_body(store.db, store.provider_keys, caller, config,
                                                *clock);
                     });
  };
}

PrepareJob update_agent(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // Agent ids are text and are passed on as they came, unlike job ids, which must go through
    // `path_integer`.
    std::string id = parts.params.at(0);
    TP_TRY_ASSIGN(api::AgentConfig config, read_agent_config(parts));
    return operation(state, parts,
                     [id = std::move(id), config = std::move(config), clock = state.clock](
                         ServerStore& store, const api::User& caller) {
                       return update_agent_body(store.db, store.provider_keys, caller, id, config,
                                                *clock);
                     });
  };
}

PrepareJob claim_agent_job(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::ClaimRequest request, read_body<api::ClaimRequest>(parts));
    // Checked while the request still holds the id; the capture below moves it out.
    TP_TRY_STATUS(require_canonical_uuid(request.client_claim_id, "Claim ID"));
    return operation(state, parts,
                     [claim = std::move(request.client_claim_id), clock = state.clock](
                         base::SqliteConnection& db, const api::User& caller) {
                       return claim_assigned_job_body(db, caller, claim, *clock);
                     });
  };
}

PrepareJob complete_agent_job(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // Path id, body and lease token are checked in this order, and the first failure is the
    // answer.
    TP_TRY_ASSIGN(const std::int64_t id, path_integer(parts.params.at(0)));
    TP_TRY_ASSIGN(api::CompleteRequest request, read_body<api::CompleteRequest>(parts));
    TP_TRY_STATUS(require_canonical_uuid(request.lease_token, "Lease token"));
    // The whole request is moved in, since the work needs both the lease token and the result
    // body.
    return operation(state, parts,
                     [id, request = std::move(request), clock = state.clock](
                         base::SqliteConnection& db, const api::User& caller) {
                       return complete_assigned_job_body(db, caller, id, request.lease_token,
                                                         request.body, *clock);
                     });
  };
}

PrepareJob fail_agent_job(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(const std::int64_t id, path_integer(parts.params.at(0)));
    TP_TRY_ASSIGN(api::FailRequest request, read_body<api::FailRequest>(parts));
    TP_TRY_STATUS(require_canonical_uuid(request.lease_token, "Lease token"));
    // The text is held to its limit of 1000 even though only the lease token is captured for the
    // work.
    TP_TRY_STATUS(check_text_field(request.error, 1000, "Failure description"));
    // The worker's failure text stays with the worker: nothing below sees it.
    return operation(state, parts,
                     [id, lease = std::move(request.lease_token), clock = state.clock](
                         base::SqliteConnection& db, const api::User& caller) {
                       return fail_assigned_job_body(db, caller, id, lease, *clock);
                     });
  };
}

PrepareJob list_agent_jobs(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // A query string that cannot be read is answered with status 400 before any work is queued.
    auto query = api::read_query<api::AgentJobsQuery>(parts.query);
    if (!query) return api::ApiError::unparsable(400);
    // The filter is optional: without it the check is skipped and the query goes on with no
    // workflow id. It has to run before the query is moved into the capture.
    if (query->workflow_id) TP_TRY_STATUS(require_workflow_id(*query->workflow_id));
    // The work gets the query and clock but not the caller, so the list does not depend on who
    // asks.
    return operation(state, parts,
                     [query = std::move(*query), clock = state.clock](base::SqliteConnection& db,
                                                                      const api::User&) {
                       return list_agent_jobs_body(db, query, *clock);
                     });
  };
}

PrepareJob retry_agent_job(const AppState& state) {
  // The generic lambda forwards the five arguments from `attempt_route` unchanged, so
  // `retry_agent_job_body` must accept them in that order.
  return attempt_route(state, [](auto&&... args) { return retry_agent_job_body(args...); });
}

PrepareJob cancel_agent_job(const AppState& state) {
  // Has the same argument order as retry; only the function called at the end differs.
  return attempt_route(state, [](auto&&... args) { return cancel_agent_job_body(args...); });
}

}  // namespace tallyport::server::http
