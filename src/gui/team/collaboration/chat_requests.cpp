/*
 * Turns chat actions into team requests and folds their answers back into the live feed. A request
 * function first checks that the state is idle, then passes a request struct to `team_request`;
 * the struct's `call` builds the HTTP call and its `apply` merges the answer. What a send or
 * history answer needs later is kept in a pending record that the answer takes out, so it is used
 * once. Room keys and generations are compared on arrival, because the user may have changed rooms
 * meanwhile. Sends, edits and read marks clear `last_sync_started`, which makes the next live sync
 * due at once.
 */
#include "gui/team/collaboration/chat_requests.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "gui/team/agents/agent_job_list.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

using base::json::Value;

// With no workflow open the id is empty too, so the key equals the team room's even when that room
// is not selected; `live_scope` treats this case as team-wide as well.
std::string open_room_key(const TeamState& state) {
  return state.collaboration.team_room_selected ? std::string() : state.workflow.id;
}

ChatDraft& room_draft(TeamState& state, const std::string& room_key) {
  return state.collaboration.room_drafts[room_key];
}

TeamCall SendChatMessage::call() const {
  return {"POST", std::string(kChatMessagesPath), api_body(body)};
}

void SendChatMessage::apply(TeamState& state, TeamAnswer answer) const {
  apply_sent_message(state, std::move(answer.value));
  state.status_text = "Message saved to the team conversation.";
}

TeamCall MarkRoomRead::call() const {
  // The team room's empty key goes out as a default `Value`, not as an empty string.
  return {"POST", "/api/chat/read",
          Value::Object{{"workflow_id", room_key.empty() ? Value() : Value(room_key)}}};
}

void MarkRoomRead::apply(TeamState& state, TeamAnswer answer) const {
  // Each list is replaced only when it can be read from the answer; otherwise the one shown stays.
  if (auto rooms = server::api::read_chat_rooms(answer.value)) {
    state.collaboration.feed.rooms = std::move(*rooms);
  }
  if (auto notes = server::api::read_chat_notifications(answer.value)) {
    state.collaboration.feed.notifications = std::move(*notes);
  }
  state.collaboration.last_sync_started.reset();
  state.status_text = "Room notifications marked as read.";
}

TeamCall EditChatMessage::call() const {
  return {"PUT",
          fmt::format("{}/{}", kChatMessagesPath, encode_path_id(std::to_string(message_id))),
          api_body(body)};
}

void EditChatMessage::apply(TeamState& state, TeamAnswer answer) const {
  apply_message_edit(state, std::move(answer.value));
}

TeamCall LoadChatHistory::call() const {
  std::string path =
      fmt::format("{}?before={}&limit={}", kChatMessagesPath, before, kHistoryPageLimit);
  // The team room is asked for by leaving the parameter out.
  if (!room_key.empty()) path += "&workflow_id=" + base::form_urlencode(room_key);
  return {"GET", std::move(path)};
}

void LoadChatHistory::apply(TeamState& state, TeamAnswer answer) const {
  apply_chat_history(state, std::move(answer.value));
}

server::api::MessageRequest message_request(const ChatDraft& draft, const std::string& room_key) {
  server::api::MessageRequest request;
  request.client_message_id = draft.client_message_id;
  request.workflow_id = room_key.empty() ? std::nullopt : std::optional<std::string>(room_key);
  // Only the copy is trimmed. The draft keeps its spaces, so the snapshot comparison still works
  // on the text as typed.
  request.body = std::string(base::trim(draft.body));
  request.indicator_id = draft.attached_indicator_id;
  request.reply_to = draft.reply_to;
  request.agent_id = draft.agent_id;
  request.mention_user_ids = draft.mention_ids;
  return request;
}

void send_chat_draft(TeamState& state, ChatDraft& draft, const std::string& room_key,
                     bool composer_idle, bool agent_ok, bool mentions_ok) {
  if (!composer_idle || !state.idle() || base::trim(draft.body).empty() || !agent_ok ||
      !mentions_ok) {
    return;
  }
  // The id must be settled first, since both the request and the pending record copy it from the
  // draft.
  pending_client_message_id(draft);
  server::api::MessageRequest request = message_request(draft, room_key);
  state.collaboration.pending_send = PendingChatSend{room_key, draft.client_message_id};
  team_request(state, SendChatMessage{std::move(request)});
}

void apply_sent_message(TeamState& state, Value&& answer) {
  CollaborationState& live = state.collaboration;
  if (std::optional<PendingChatSend> sent = std::exchange(live.pending_send, std::nullopt)) {
    // If another room is open by now, the message stays out of the feed shown, but the draft of
    // the room it was sent from is still cleared below.
    if (sent->room_key == open_room_key(state)) {
      // Read before the message's texts are taken out of the answer.
      std::optional<server::api::AgentJob> job = server::api::read_sent_agent_job(answer);
      std::vector<server::api::ChatMessage> one;
      if (auto message = server::api::read_answer_message(std::move(answer))) {
        one.push_back(std::move(*message));
      }
      if (merge_messages(live.feed.messages, std::move(one), kMessageLimit)) {
        live.feed.messages_has_older = true;
      }
      // A sender who was reading older pages is brought back to the list that now holds the new
      // message.
      return_to_latest(live.feed);
      if (job) upsert_agent_job(live.feed.agent_jobs, std::move(*job));
    }
    // `find` is used so that an answer never creates a draft. The draft is cleared only if nothing
    // changed since the send: with "hello" sent and "hello there" typed before the answer, the
    // snapshot no longer matches and the text is kept.
    auto draft = live.room_drafts.find(sent->room_key);
    if (draft != live.room_drafts.end() &&
        draft->second.client_message_id == sent->client_message_id &&
        same_draft_as_pending(draft->second)) {
      draft->second = ChatDraft{};
    }
  }
  live.last_sync_started.reset();
}

// Dropping the pending history request matters as much as dropping the page: a page answer that
// arrives later finds no record and is ignored instead of pulling the reader back.
void return_to_latest(LiveFeed& feed) {
  feed.history_page.reset();
  feed.pending_history_request.reset();
  feed.message_snapshot.reset();
  feed.follow_latest = true;
  feed.scroll_to_latest = true;
}

void request_chat_history(TeamState& state, const std::string& room_key) {
  if (!state.idle()) return;
  LiveFeed& feed = state.collaboration.feed;
  const std::optional<std::int64_t> before = older_history_cursor(feed);
  if (!before) return;
  // Paging further back carries the first page's value along. Leaving the live list at message 500
  // records 500, and the requests for still older pages keep 500 rather than the last id of an old
  // page.
  std::int64_t newest = feed.after_message;
  if (feed.history_page) {
    newest = feed.history_page->newest_at_request;
  } else if (!feed.messages.empty()) {
    newest = feed.messages.back().id;
  }
  team_request(state, LoadChatHistory{room_key, *before});
  // Still idle means that no request got under way, so no record is left waiting for an answer.
  if (state.idle()) return;
  feed.pending_history_request = PendingHistoryRequest{
      feed.scope_workflow_id, state.collaboration.generation, *before, newest};
}

void apply_chat_history(TeamState& state, Value&& answer) {
  CollaborationState& live = state.collaboration;
  LiveFeed& feed = live.feed;
  std::optional<PendingHistoryRequest> pending =
      std::exchange(feed.pending_history_request, std::nullopt);
  if (!pending) return;
  // The generation rejects pages from before a room switch, even after a return to the same room.
  // The last check is needed because a team-wide scope also serves other sections, such as live
  // activity, while a workflow's room is the open one.
  if (pending->generation != live.generation ||
      pending->scope_workflow_id != feed.scope_workflow_id ||
      pending->scope_workflow_id.value_or(std::string()) != open_room_key(state)) {
    return;
  }
  server::api::ChatHistoryPage read = server::api::read_chat_history_page(std::move(answer));
  std::vector<server::api::ChatMessage> page;
  merge_messages(page, std::move(read.messages), kHistoryPageLimit);
  // Nothing older exists, so the view stays and only the "more" flag of the list being shown is
  // cleared: history page first, then snapshot, then live list.
  if (page.empty()) {
    if (feed.history_page) {
      feed.history_page->has_more = false;
    } else if (feed.message_snapshot) {
      feed.message_snapshot->has_older = false;
    } else {
      feed.messages_has_older = false;
    }
    return;
  }
  HistoryPage next;
  // The page is ordered oldest first, so for ids 301 to 400 the next request asks for messages
  // before 301. The new page replaces the previous one rather than extending it.
  next.next_before = page.front().id;
  next.newest_at_request = pending->newest_id;
  next.has_more = read.has_more;
  next.messages = std::move(page);
  feed.message_snapshot.reset();
  feed.history_page = std::move(next);
  feed.scroll_to_latest = true;
}

void request_mark_read(TeamState& state, const std::string& room_key) {
  if (!state.idle()) return;
  team_request(state, MarkRoomRead{room_key});
}

void request_message_edit(TeamState& state, std::int64_t message_id,
                          std::int64_t expected_edit_version, const std::string& body) {
  if (!state.idle()) return;
  server::api::EditMessageRequest edit;
  edit.body = std::string(base::trim(body));
  edit.expected_edit_version = expected_edit_version;
  team_request(state, EditChatMessage{message_id, std::move(edit)});
}

void apply_message_edit(TeamState& state, Value&& answer) {
  CollaborationState& live = state.collaboration;
  LiveFeed& feed = live.feed;
  if (auto message = server::api::read_answer_message(std::move(answer))) {
    replace_shown_message(feed, *message);
  }
  // `message_edit` names the message whose kept text is dropped, so it must be read before it is
  // reset.
  if (feed.message_edit) feed.kept_edits.erase(feed.message_edit->message_id);
  feed.message_edit.reset();
  live.last_sync_started.reset();
  state.status_text = "Message edited; change recorded in the audit log.";
}

std::string format_utc_time(std::string_view text) {
  auto read = base::read_rfc3339(text);
  if (!read) return std::string(text);
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t seconds = read->utc.seconds;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1
  // second, days 0 and rest -1 become day -1 and 86399, which is 23:59:59 on Dec 31.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  std::int64_t year = 0;
  unsigned month = 1;
  unsigned day = 1;
  base::civil_from_days(days, year, month, day);
  // A rest of 46989 gives hour 13, minute 783 % 60 = 3 and second 9, shown as 13:03:09.
  return fmt::format("{} {:02} \u00b7 {:02}:{:02}:{:02} UTC", kMonths[month - 1], day, rest / 3600,
                     rest / 60 % 60, rest % 60);
}

}  // namespace tallyport::gui
