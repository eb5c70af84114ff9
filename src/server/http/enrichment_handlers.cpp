/*
 * Builds the jobs for reading a workflow's enrichment status and for starting an enrichment. The
 * start runs in two parts on the same blocking thread: an inner job admits the work against the
 * database, and a wrapper then launches the worker and writes the 202. The admitted job passes
 * between them through a shared optional, so a refusal leaves it empty and launches nothing.
 */
#include "server/http/enrichment_handlers.h"

#include "base/json/writer.h"
#include "server/http/operation.h"
#include "server/intel/enrichment_endpoints.h"

namespace tallyport::server::http {
namespace {

using Json = base::json::Value;

}  // namespace

PrepareJob get_workflow_enrichment(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    const std::string id = parts.params.at(0);
    return operation(
        state, parts,
        [id, permits = state.enrichment_permit, settings = state.enrichment, clock = state.clock](
            base::SqliteConnection& db, const api::User&) -> api::ApiResult<Json> {
          // The handles are copies of what the AppState held and are null in a default-constructed
          // one; they are tested before being dereferenced below.
          if (!permits || !settings || clock == nullptr) return api::ApiError::internal();
          return get_workflow_enrichment_blocking(db, id, *permits, *settings, *clock);
        });
  };
}

PrepareJob start_workflow_enrichment(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    auto body = api::json_rejection(api::StartEnrichment::deserialize(parts.body));
    if (!body) return std::move(body).error();
    const std::string id = parts.params.at(0);
    // Shared and const: the admitting job and the wrapper both read the request, and neither can
    // move parts out from under the other.
    auto request = std::make_shared<const api::StartEnrichment>(std::move(*body));
    // Filled by the locked part when it admits the job, emptied when the worker takes it.
    auto started = std::make_shared<std::optional<StartedEnrichment>>();
    BlockingBody admit =
        operation(state, parts,
                  [id, request, started, permits = state.enrichment_permit,
                   settings = state.enrichment, clock = state.clock, executor = state.executor,
                   memo = state.workflow_memo, releases = state.releases_ahead](
                      base::SqliteConnection& db, const api::User& caller) -> api::ApiResult<Json> {
                    if (!permits || !settings || clock == nullptr || executor == nullptr) {
                      return api::ApiError::internal();
                    }
                    // The context only borrows. The lambda's captures keep the memo and releases
                    // objects alive for the length of the call.
                    WorkflowContext ctx{db, *clock, *executor, memo.get(), releases.get()};
                    auto job = start_workflow_enrichment_blocking(ctx, caller, id, *request,
                                                                  *permits, *settings);
                    if (!job) return std::move(job).error();
                    // The answer is built before the job is moved into the shared optional, since
                    // job_id must not be read from a moved-from job.
                    Json answer = started_enrichment_answer(id, job->job_id);
                    started->emplace(std::move(*job));
                    return answer;
                  });
    return [admit = std::move(admit), id, request, started, store = state.store,
            settings = state.enrichment, clock = state.clock,
            worker = state.long_jobs]() -> api::ApiResult<Answer> {
      // The worker is launched only after admit() has returned, outside the part that runs with
      // the database connection.
      auto admitted = admit();
      if (!admitted) return admitted;
      if (*started) {
        if (!worker) return api::ApiError::internal();
        // The worker outlives this request, so it is given the job itself, copies of the ids and
        // the workflow id, and its own handles to the store, settings and clock.
        start_enrichment_worker(*worker, {std::move(**started), request->ids, id, store, settings,
                                          clock, nullptr, nullptr});
        // Moving the value out leaves the optional engaged, so it is emptied explicitly.
        started->reset();
      }
      // The response is written out in full because a plain JSON answer would be sent without
      // setting the 202.
      api::ApiResponse reply;
      reply.status = 202;
      reply.headers.emplace_back("content-type", "application/json");
      reply.body = base::json::to_compact(admitted->json ? *admitted->json : Json());
      return Answer(std::move(reply));
    };
  };
}

}  // namespace tallyport::server::http
