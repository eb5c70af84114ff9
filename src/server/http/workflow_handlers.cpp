/*
 * Turns the requests on workflows, their publication requests, releases, feeds and audit events
 * into work for the store. Work that needs the clock, the executor or the memo goes through
 * `workflow_operation`, which bundles them in a `WorkflowContext`; `with_body` adds the reading of
 * path parameters and a JSON body on top of it. Reads of releases, feeds and audit events need
 * only the connection and call `operation` directly. Preparing a workflow also calls it directly,
 * but with three stages, so that the long part runs between two visits to the database.
 */
#include "server/http/workflow_handlers.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>

#include "server/api/query.h"
#include "server/api/workflow_bodies.h"
#include "server/http/operation.h"
#include "server/publication/request_endpoints.h"
#include "server/store/audit.h"
#include "server/workflows/indicator_review.h"
#include "server/workflows/published_feed.h"
#include "server/workflows/release_history.h"
#include "server/workflows/release_publication.h"
#include "server/workflows/run_preparation.h"
#include "server/workflows/verification.h"
#include "server/workflows/workflow_catalog.h"
#include "server/workflows/workflow_configuration.h"

namespace tallyport::server::http {
namespace {

using Json = base::json::Value;

// The work of a workflow operation: it runs with the database, the server's clock and the
// workflow memo, and answers its JSON value, its answer or its detail, whose answer is made once
// the store is unlocked.
template <typename Work>
BlockingBody workflow_operation(const AppState& state, RequestParts& parts, Work work) {
  using Done = std::invoke_result_t<const Work&, WorkflowContext&, const api::User&>;
  // Only the members the work needs are captured, not the whole state. The return type is written
  // out because the body returns either an `ApiError` or the work's own result, two types from
  // which none could be deduced.
  return operation(state, parts,
                   [work = std::move(work), clock = state.clock, executor = state.executor,
                    memo = state.workflow_memo, releases = state.releases_ahead](
                       base::SqliteConnection& db, const api::User& caller) -> Done {
                     // Checked when the work runs, since both are bare pointers that a state may
                     // lack; the request then gets an internal error instead of a null
                     // dereference. The memo and the releases are handed on as they are, null when
                     // the state has none.
                     if (clock == nullptr || executor == nullptr) return api::ApiError::internal();
                     WorkflowContext ctx{db, *clock, *executor, memo.get(), releases.get()};
                     // `ctx` lives only for this call, so a result that finishes its answer later
                     // must not refer to it.
                     return work(ctx, caller);
                   });
}

// An operation on the request's first `Params` path parameters (the workflow's id, then the id
// of one of its records), with its JSON body read before the operation starts:
// `run(ctx, caller, params..., body)`.
template <typename Body, std::size_t Params = 1, typename Run>
PrepareJob with_body(const AppState& state, Run run) {
  // `run` is copied into each request's work, never moved, because the same job serves the route
  // again and again.
  return [state, run](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    auto body = api::json_rejection(Body::deserialize(parts.body));
    if (!body) return std::move(body).error();
    std::array<std::string, Params> params;
    // `at` throws when the pattern has fewer than `Params` parameters; further ones are ignored.
    // The order is that of the path, so the workflow's id must come first in the pattern.
    for (std::size_t i = 0; i < Params; ++i) params[i] = parts.params.at(i);
    // Copies of this work share one body, so it can be run once only: a second run would find
    // whatever the first left after moving from it.
    return workflow_operation(
        state, parts,
        // Held by pointer: the work is called as a constant, the body is moved from.
        [run, params = std::move(params), body = std::make_shared<Body>(std::move(*body))](
            WorkflowContext& ctx, const api::User& caller) {
          // Spreads the array into separate arguments. With `Params` 2 and the parameters "w1" and
          // "r1", the call becomes `run(ctx, caller, "w1", "r1", *body)`.
          return std::apply([&](const auto&... param) { return run(ctx, caller, param..., *body); },
                            params);
        });
  };
}

// Any failure to read the query becomes a 400 here, before either audit route makes work for the
// store.
api::ApiResult<api::AuditQuery> audit_query(const RequestParts& parts) {
  auto query = api::read_query<api::AuditQuery>(parts.query);
  if (!query) return api::ApiError::unparsable(400);
  return std::move(*query);
}

}  // namespace

PrepareJob list_workflows(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    return workflow_operation(state, parts, [](WorkflowContext& ctx, const api::User&) {
      return server::list_workflows(ctx);
    });
  };
}

PrepareJob create_workflow(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    auto body = api::json_rejection(api::CreateWorkflow::deserialize(parts.body));
    if (!body) return std::move(body).error();
    // The configuration is moved out of the body into the work. The lambda is not `mutable`, so
    // `create_workflow` gets it as a constant and cannot move from it.
    return workflow_operation(
        state, parts,
        [config = std::move(body->config)](WorkflowContext& ctx, const api::User& caller) {
          return server::create_workflow(ctx, caller, config);
        });
  };
}

PrepareJob get_workflow(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    return workflow_operation(state, parts, [id](WorkflowContext& ctx, const api::User&) {
      return server::get_workflow(ctx, id);
    });
  };
}

PrepareJob configure_workflow(const AppState& state) {
  // `body` arrives as a non-const reference, so the function called may move parts out of it
  // instead of copying them.
  return with_body<api::UpdateWorkflow>(
      state,
      [](WorkflowContext& ctx, const api::User& caller, const std::string& id,
         api::UpdateWorkflow& body) { return server::configure_workflow(ctx, caller, id, body); });
}

PrepareJob validate_workflow(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    return workflow_operation(state, parts, [id](WorkflowContext& ctx, const api::User&) {
      return server::validate_workflow(ctx, id);
    });
  };
}

// The snapshots are analysed, and where the workflow's state allows it the run is prepared,
// before the store is locked for the preparation, from what a short look under the lock finds;
// the preparation takes what was made only while the workflow is still in that state.
PrepareJob prepare_workflow(const AppState& state) {
  // The three functions given to `operation` run in order and hand their results on: the first
  // reads a `PreparationBasis` from the database, the second has no connection and turns the basis
  // into a `PreparationAhead`, and the third gets the connection again together with what was
  // made.
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    auto read = api::json_rejection(api::PrepareRequest::deserialize(parts.body));
    if (!read) return std::move(read).error();
    const std::string id = parts.params.at(0);
    // Shared by all three stages. The first two only read it, and the last moves from it, so no
    // stage that needs the body may be added after that one.
    auto body = std::make_shared<api::PrepareRequest>(std::move(*read));
    return operation(
        state, parts,
        [id, body, memo = state.workflow_memo](base::SqliteConnection& db, const api::User&)
            -> api::ApiResult<server::PreparationBasis> {
          return server::preparation_basis(db, memo.get(), id, *body);
        },
        [body, clock = state.clock, executor = state.executor](server::PreparationBasis basis) {
          // The inputs are made from the body alone, whatever the state holds. Only the
          // preparation ahead needs the clock and the executor; without them `made` goes on with
          // just its inputs, and the last stage answers the internal error.
          PreparationAhead made = server::preparation_inputs(*body);
          if (clock != nullptr && executor != nullptr) {
            server::prepare_ahead(made, std::move(basis), *clock, *executor);
          }
          return made;
        },
        [id, body, clock = state.clock, executor = state.executor, memo = state.workflow_memo,
         releases = state.releases_ahead](
            base::SqliteConnection& db, const api::User& caller,
            PreparationAhead& made) -> api::ApiResult<WorkflowDetail> {
          // Repeats the check of `workflow_operation`, which this handler bypasses because it
          // needs the staged form of `operation`.
          if (clock == nullptr || executor == nullptr) return api::ApiError::internal();
          WorkflowContext ctx{db, *clock, *executor, memo.get(), releases.get()};
          // `made` is passed by address as an offer: the state may have changed since the first
          // stage looked, so it is for `prepare_workflow` to decide under the lock whether it
          // still fits.
          return server::prepare_workflow(ctx, caller, id, std::move(*body), &made);
        });
  };
}

PrepareJob decide_workflow_indicators(const AppState& state) {
  return with_body<api::DecisionRequest>(
      state,
      [](WorkflowContext& ctx, const api::User& caller, const std::string& id,
         api::DecisionRequest& body) { return server::decide_indicators(ctx, caller, id, body); });
}

PrepareJob renew_indicators(const AppState& state) {
  return with_body<api::RenewRequest>(state, [](WorkflowContext& ctx, const api::User& caller,
                                                const std::string& id, api::RenewRequest& body) {
    return server::renew_indicators(ctx, caller, id, body);
  });
}

PrepareJob verify_indicators(const AppState& state) {
  return with_body<api::VerifyRequest>(state, [](WorkflowContext& ctx, const api::User& caller,
                                                 const std::string& id, api::VerifyRequest& body) {
    return server::verify_indicators(ctx, caller, id, body);
  });
}

PrepareJob publish_workflow(const AppState& state) {
  return with_body<api::PublishRequest>(
      state,
      [](WorkflowContext& ctx, const api::User& caller, const std::string& id,
         api::PublishRequest& body) { return server::publish_workflow(ctx, caller, id, body); });
}

PrepareJob list_publication_requests(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    return workflow_operation(state, parts, [id](WorkflowContext& ctx, const api::User&) {
      return server::list_publication_requests(ctx, id);
    });
  };
}

PrepareJob request_publication(const AppState& state) {
  // Reads the same body type as `publish_workflow` and `approve_publication`, so a change to
  // `PublishRequest` affects all three routes.
  return with_body<api::PublishRequest>(
      state,
      [](WorkflowContext& ctx, const api::User& caller, const std::string& id,
         api::PublishRequest& body) { return server::request_publication(ctx, caller, id, body); });
}

PrepareJob approve_publication(const AppState& state) {
  // The 2 takes both ids from the path, the workflow's and then the request's. Both are strings,
  // so swapping them here or in the route's pattern would still compile.
  return with_body<api::PublishRequest, 2>(
      state, [](WorkflowContext& ctx, const api::User& caller, const std::string& id,
                const std::string& request_id, const api::PublishRequest& body) {
        return server::approve_publication(ctx, caller, id, request_id, body);
      });
}

PrepareJob reject_publication(const AppState& state) {
  return with_body<api::RejectRequest, 2>(
      state, [](WorkflowContext& ctx, const api::User& caller, const std::string& id,
                const std::string& request_id, const api::RejectRequest& body) {
        return server::reject_publication(ctx, caller, id, request_id, body);
      });
}

PrepareJob list_releases(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    // Needs no clock, executor or memo, so it takes the bare connection and does not depend on the
    // state having them.
    return operation(state, parts, [id](base::SqliteConnection& db, const api::User&) {
      return server::list_releases(db, id);
    });
  };
}

PrepareJob get_release(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // Parameter 0 is the workflow and parameter 1 the release; both are passed on, so the release
    // is looked up together with its workflow.
    const std::string id = parts.params.at(0);
    const std::string release_id = parts.params.at(1);
    return operation(state, parts, [id, release_id](base::SqliteConnection& db, const api::User&) {
      return server::get_release(db, id, release_id);
    });
  };
}

PrepareJob download_release_bundle(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    const std::string release_id = parts.params.at(1);
    return operation(state, parts, [id, release_id](base::SqliteConnection& db, const api::User&) {
      return server::release_bundle(db, id, release_id);
    });
  };
}

PrepareJob get_published_feed(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    const std::string format = parts.params.at(1);
    // Read now because the work is given only the connection and the caller, not the request's
    // headers. The tags are captured as an owning pointer and lent to `published_feed` for the
    // call.
    std::optional<std::string> if_none_match = feed_if_none_match(parts.headers);
    return operation(state, parts,
                     [id, format, if_none_match = std::move(if_none_match), tags = state.feed_tags](
                         base::SqliteConnection& db, const api::User&) {
                       return published_feed(db, tags.get(), id, format, if_none_match);
                     });
  };
}

PrepareJob list_team_audit(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    auto query = audit_query(parts);
    if (!query) return std::move(query).error();
    return operation(state, parts, [query = *query](base::SqliteConnection& db, const api::User&) {
      // `nullopt` stands where `list_workflow_audit` passes a workflow's id, so the events are not
      // limited to one workflow.
      return query_audit_events(db, std::nullopt, query.after, query.limit);
    });
  };
}

PrepareJob list_workflow_audit(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // Comes before the look for the workflow: a malformed query on an unknown id is answered 400,
    // not as not found.
    auto query = audit_query(parts);
    if (!query) return std::move(query).error();
    const std::string id = parts.params.at(0);
    return operation(
        state, parts,
        [id, query = *query](base::SqliteConnection& db, const api::User&) -> api::ApiResult<Json> {
          auto exists = api::sql_or_internal(workflow_exists(db, id));
          if (!exists) return std::move(exists).error();
          if (!*exists) return api::ApiError::not_found();
          return query_audit_events(db, id, query.after, query.limit);
        });
  };
}

}  // namespace tallyport::server::http
