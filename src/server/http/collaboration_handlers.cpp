/*
 * Turns a collaboration or chat request into a job in two steps. The outer lambda parses and
 * checks what the client sent and can refuse it at once; otherwise it returns a callable, wrapped
 * by operation, that later does the work with the store and the caller. RequestParts may be gone
 * by then, so the callable owns the parsed request and its own handles to the clocks it uses. On a
 * route that takes no body the server runs the outer step before authentication and holds back its
 * refusal until authentication has passed, so nothing in that step may depend on the caller.
 */
#include "server/http/collaboration_handlers.h"

#include "server/api/query.h"
#include "server/collaboration/chat_edit.h"
#include "server/collaboration/chat_send.h"
#include "server/collaboration/graph.h"
#include "server/collaboration/history.h"
#include "server/collaboration/notifications.h"
#include "server/collaboration/request_checks.h"
#include "server/collaboration/rooms.h"
#include "server/collaboration/sync.h"
#include "server/http/operation.h"

namespace tallyport::server::http {
namespace {

using Json = base::json::Value;

template <typename Query>
api::ApiResult<Query> read_query(const RequestParts& parts) {
  auto query = api::read_query<Query>(parts.query);
  if (!query) return api::ApiError::unparsable(400);
  // Moves the parsed query out of its wrapper; returning *query alone would copy it.
  return std::move(*query);
}

}  // namespace

api::ApiResult<std::int64_t> path_integer(const std::string& segment) {
  auto value = api::parse_query_signed(segment);
  if (!value) return api::ApiError::unparsable(400);
  return *value;
}

PrepareJob sync_collaboration(const AppState& state) {
  // The state is captured by copy because the returned job maker is called per request, long after
  // the reference passed in here may have ended.
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::SyncRequest request, read_body<api::SyncRequest>(parts));
    TP_TRY_STATUS(check_sync_request(request));
    // Every poll raises its read mark; the mark's commit is flushed to disk once the store lock
    // is free for the next poll, and the answer waits for the flush.
    auto log = std::make_shared<std::string>();
    // The log is created per request and owned by both callables: the inner one has it filled
    // while it works on the store, the outer one reads it afterwards. Concurrent polls therefore
    // never see each other's log.
    BlockingBody body =
        operation(state, parts,
                  [request = std::move(request), clock = state.clock, monotonic = state.monotonic,
                   log](ServerStore& store, const api::User& caller) {
                    return sync_collaboration_body(store.db, store.collaboration, caller, request,
                                                   *clock, *monotonic, log.get());
                  });
    // This wrapper runs on the blocking pool as one job with the work it wraps. The flush has to
    // come after body() returns; moved inside the inner callable, it would hold up other polls for
    // the length of a disk write.
    return BlockingBody([body = std::move(body), log]() -> api::ApiResult<Answer> {
      auto answer = body();
      // An empty log means there is nothing to flush. Otherwise the flush is tried whatever body()
      // returned, and its failure replaces even a good answer with an internal error, so a client
      // is not told of success for a mark that may not have reached the disk.
      if (!log->empty() && !base::flush_write_ahead_log(*log)) return api::ApiError::internal();
      return answer;
    });
  };
}

PrepareJob leave_collaboration(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::LeaveRequest request, read_body<api::LeaveRequest>(parts));
    TP_TRY_STATUS(check_leave_request(request));
    return operation(state, parts,
                     [request = std::move(request)](
                         ServerStore& store, const api::User& caller) -> api::ApiResult<Json> {
                       // Only the collaboration state is passed on; leaving needs neither the
                       // database nor a clock.
                       return leave_collaboration_body(store.collaboration, caller, request);
                     });
  };
}

PrepareJob get_chat_history(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::ChatHistoryQuery query, read_query<api::ChatHistoryQuery>(parts));
    TP_TRY_STATUS(check_chat_history_query(query));
    return operation(state, parts,
                     [query = std::move(query), monotonic = state.monotonic](
                         ServerStore& store, const api::User& caller) -> api::ApiResult<Json> {
                       // The charge is made inside the job because the caller is known only here,
                       // and before the page is read, so a refused caller costs no history query.
                       TP_TRY_STATUS(store.collaboration.budget.charge(
                           caller.id, BudgetClass::sync_and_history, *monotonic));
                       return chat_history_page(store.db, query);
                     });
  };
}

PrepareJob send_chat_message(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::MessageRequest request, read_body<api::MessageRequest>(parts));
    // The check consumes the request and yields the ChatSend that the job works from. The request
    // is moved from after this line and must not be read again.
    TP_TRY_ASSIGN(ChatSend send, check_send_request(std::move(request)));
    return operation(state, parts,
                     [send = std::move(send), clock = state.clock, monotonic = state.monotonic](
                         ServerStore& store, const api::User& caller) {
                       return send_chat_message_body(store.db, store.collaboration, caller, send,
                                                     *clock, *monotonic);
                     });
  };
}

PrepareJob edit_chat_message(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // The id is read before the body is parsed, so a bad id decides the answer when both are
    // wrong. at(0) throws if the route's path has no parameter, which the server answers with 500,
    // so the route must declare one.
    TP_TRY_ASSIGN(const std::int64_t id, path_integer(parts.params.at(0)));
    TP_TRY_ASSIGN(api::EditMessageRequest body, read_body<api::EditMessageRequest>(parts));
    // The check sees the path's id together with the body. Only its result goes into the job; the
    // body as parsed is moved from here.
    TP_TRY_ASSIGN(api::EditMessageRequest request, check_edit_request(id, std::move(body)));
    return operation(state, parts,
                     [id, request = std::move(request), clock = state.clock,
                      monotonic = state.monotonic](ServerStore& store, const api::User& caller) {
                       return edit_chat_message_body(store.db, store.collaboration, caller, id,
                                                     request, *clock, *monotonic);
                     });
  };
}

PrepareJob list_chat_rooms(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    return operation(state, parts, [](ServerStore& store, const api::User& caller) {
      // The job gets the address of the same room_counts that mark_chat_read passes on, so a
      // change in how one of them uses it affects the other.
      return list_chat_rooms_body(store.db, caller, &store.collaboration.room_counts);
    });
  };
}

PrepareJob mark_chat_read(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::ReadRequest request, read_body<api::ReadRequest>(parts));
    TP_TRY_STATUS(check_read_request(request));
    return operation(state, parts,
                     [request = std::move(request), clock = state.clock](ServerStore& store,
                                                                         const api::User& caller) {
                       return mark_chat_read_body(store.db, caller, request,
                                                  &store.collaboration.room_counts, *clock);
                     });
  };
}

PrepareJob list_chat_notifications(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::NotificationsQuery query, read_query<api::NotificationsQuery>(parts));
    // The filter is optional: without a workflow_id the check is skipped and the job receives an
    // empty optional.
    if (query.workflow_id) TP_TRY_STATUS(require_workflow_id(*query.workflow_id));
    return operation(
        state, parts,
        [room = std::move(query.workflow_id)](base::SqliteConnection& db, const api::User& caller) {
          return list_chat_notifications_body(db, caller, room);
        });
  };
}

PrepareJob get_ioc_graph(const AppState& state) {
  return [state](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    TP_TRY_ASSIGN(api::GraphQuery query, read_query<api::GraphQuery>(parts));
    TP_TRY_STATUS(check_graph_query(query));
    return operation(state, parts,
                     [query = std::move(query), clock = state.clock, monotonic = state.monotonic,
                      executor = state.executor](ServerStore& store,
                                                 const api::User& caller) -> api::ApiResult<Json> {
                       TP_TRY_STATUS(store.collaboration.budget.charge(
                           caller.id, BudgetClass::graph, *monotonic));
                       // The next line dereferences the executor, so a null one has to end the job
                       // here. The lambda spells out its return type because this error and the
                       // graph are different types, which could not be deduced as one.
                       if (executor == nullptr) return api::ApiError::internal();
                       return build_graph_response(store.db, query, *clock, *executor);
                     });
  };
}

}  // namespace tallyport::server::http
