/*
 * Answers one poll of a room in a fixed order: checks, budget, presence, the three pages, the read
 * mark, then the counters and lists that depend on them. The caller must run `check_sync_request`
 * first, because `sync_collaboration_body` uses the ids, view and cursors without looking at them
 * again, apart from the selected indicator. An absent workflow id means the team room throughout.
 * Any step that fails ends the poll with its error, so an answer is complete or not sent at all.
 */
#include "server/collaboration/sync.h"

#include "server/agents/agent_jobs.h"
#include "server/api/json_fields.h"
#include "server/collaboration/notifications.h"
#include "server/collaboration/request_checks.h"
#include "server/collaboration/sync_pages.h"
#include "server/store/sql.h"

namespace tallyport::server {

namespace json = base::json;

namespace {

bool is_sync_view(std::string_view view) {
  return view == "chat" || view == "graph" || view == "review" || view == "overview";
}

// Whether the indicator is in the room workflow's current prepared run; never in the team
// room, where the workflow id is NULL.
api::ApiResult<bool> selected_ioc_exists(base::SqliteConnection& db, const RoomId& room,
                                         const std::string& indicator_id) {
  // `json_each` yields no rows when the run has no indicator list, so that case gives 0 and not an
  // error.
  TP_TRY_ASSIGN(std::int64_t found,
                sql::integer(db,
                             "SELECT EXISTS(SELECT 1 FROM workflows w,json_each(w.run_json,'$."
                             "review.indicators') i WHERE w.id=?1 AND "
                             "json_extract(i.value,'$.id')=?2)",
                             room, indicator_id));
  return found != 0;
}

}  // namespace

api::ApiResult<void> check_sync_request(const api::SyncRequest& request) {
  TP_TRY_STATUS(require_canonical_uuid(request.session_id, "Session ID"));
  if (request.workflow_id) TP_TRY_STATUS(require_workflow_id(*request.workflow_id));
  // An absent `read_up_to` counts as 0 and passes; the value -1 in any of the four fails the
  // request.
  const bool cursors_valid = request.after_activity >= 0 && request.after_message >= 0 &&
                             request.after_edit >= 0 && request.read_up_to.value_or(0) >= 0;
  if (!is_sync_view(request.view) || !cursors_valid) {
    return api::ApiError::invalid_request("Use a supported view and non-negative sync cursors.");
  }
  return {};
}

api::ApiResult<json::Value> sync_collaboration_body(
    base::SqliteConnection& db, CollaborationState& state, const api::User& caller,
    const api::SyncRequest& request, const base::Clock& clock,
    const base::MonotonicClock& monotonic, std::string* flush_later) {
  const RoomId& room = request.workflow_id;
  // Charged before anything is read or recorded, so a refused poll neither queries the room nor
  // refreshes the caller's presence.
  TP_TRY_STATUS(state.budget.charge(caller.id, BudgetClass::sync_and_history, monotonic));
  TP_TRY_ASSIGN(const std::optional<std::int64_t> revision, room_workflow_revision(db, room));
  std::optional<std::string> selected;
  // A malformed indicator id fails the request, but a well-formed one that the current run lacks
  // is merely dropped. A client whose selection vanished with a new run can therefore keep
  // polling.
  if (request.selected_ioc) {
    TP_TRY_STATUS(require_indicator_id(*request.selected_ioc));
    TP_TRY_ASSIGN(const bool exists, selected_ioc_exists(db, room, *request.selected_ioc));
    if (exists) selected = request.selected_ioc;
  }
  // Comes before `presence_members`, so that the list is read after the caller's own heartbeat.
  TP_TRY_STATUS(state.presence.touch(
      caller.id, PresenceUpdate{request.session_id, room, request.view, selected, request.typing},
      monotonic, clock));
  TP_TRY_ASSIGN(json::Value::Array presence, presence_members(state.presence, db, room, monotonic));
  TP_TRY_ASSIGN(SyncPage activity, activity_since(db, room, request.after_activity));
  TP_TRY_ASSIGN(SyncPage messages, messages_since(db, room, request.after_message));
  TP_TRY_ASSIGN(SyncPage edits, edit_events_since(db, room, request.after_edit));
  // The mark moves before `chat_rooms` counts, so the counters in this answer already reflect it.
  // Absent or 0 leaves the stored cursor alone.
  if (request.read_up_to && *request.read_up_to > 0) {
    TP_TRY_STATUS(
        advance_read_cursor(db, caller.id, room, *request.read_up_to, clock, flush_later));
  }
  TP_TRY_ASSIGN(json::Value::Array rooms, chat_rooms(db, caller, &state.room_counts));
  json::Value::Array notifications;
  // Other views skip this read and get an empty array, so the member is present in each answer.
  if (request.view == "chat") {
    TP_TRY_ASSIGN(notifications, chat_notifications(db, caller, room, kNotificationLimit));
  }
  TP_TRY_ASSIGN(json::Value::Array jobs, list_room_agent_jobs(db, room, clock));
  TP_TRY_ASSIGN(const std::int64_t catalog, read_agent_catalog_revision(db));

  json::Value out{json::Value::Object{}};
  // Only the items are moved out of each page; its flags and next cursor are still read below.
  out.set("activity", std::move(activity.items));
  out.set("activity_has_more", activity.has_more);
  out.set("agent_catalog_revision", json::Value::integer(catalog));
  out.set("agent_jobs", std::move(jobs));
  out.set("edits", std::move(edits.items));
  out.set("edits_has_more", edits.has_more);
  // True when any of the three lists was cut short: with activity and edits complete but 101 new
  // messages, it is true and the client knows to ask again.
  out.set("has_more", activity.has_more || messages.has_more || edits.has_more);
  out.set("messages", std::move(messages.items));
  out.set("messages_has_more", messages.has_more);
  out.set("messages_has_older", messages.has_older);
  out.set("next_activity", json::Value::integer(activity.next));
  out.set("next_edit", json::Value::integer(edits.next));
  out.set("next_message", json::Value::integer(messages.next));
  out.set("notifications", std::move(notifications));
  out.set("presence", std::move(presence));
  out.set("rooms", std::move(rooms));
  out.set("server_time", base::now_rfc3339(clock));
  out.set("user", api::user_answer(caller));
  out.set("workflow_id", api::text_or_null(room));
  out.set("workflow_revision", api::integer_or_null(revision));
  return out;
}

api::ApiResult<void> check_leave_request(const api::LeaveRequest& request) {
  return require_canonical_uuid(request.session_id, "Session ID");
}

json::Value leave_collaboration_body(CollaborationState& state, const api::User& caller,
                                     const api::LeaveRequest& request) {
  // The caller's id goes with the session id, so the session is looked up under the account that
  // asks.
  state.presence.leave(caller.id, request.session_id);
  json::Value out{json::Value::Object{}};
  out.set("left", true);
  return out;
}

}  // namespace tallyport::server
