#include "gui/team/collaboration/chat_requests.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_requests.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

void replace_by_id(Value::Array& list, std::int64_t id, const Value& record) {
  for (Value& held : list) {
    if (record_integer_id(held) == id) held = record;
  }
}

}  // namespace

std::string open_room_key(const TeamState& state) {
  return state.collaboration.team_room_selected ? std::string() : state.current_workflow_id;
}

ChatDraft& room_draft(TeamState& state, const std::string& room_key) {
  return state.collaboration.room_drafts[room_key];
}

Value message_request_body(const ChatDraft& draft, const std::string& room_key) {
  Value::Array mentions;
  mentions.reserve(draft.mention_ids.size());
  for (const std::string& id : draft.mention_ids) mentions.emplace_back(id);
  return Value::Object{
      {"client_message_id", draft.client_message_id},
      {"body", std::string(base::trim(draft.body))},
      {"workflow_id", room_key.empty() ? Value() : Value(room_key)},
      {"indicator_id", optional_text(draft.attached_indicator_id)},
      {"reply_to", draft.reply_to ? Value::integer(*draft.reply_to) : Value()},
      {"agent_id", optional_text(draft.agent_id)},
      {"mention_user_ids", std::move(mentions)},
  };
}

void send_chat_draft(TeamState& state, ChatDraft& draft, const std::string& room_key,
                     bool composer_idle, bool agent_ok, bool mentions_ok) {
  if (!composer_idle || !state.idle() || base::trim(draft.body).empty() || !agent_ok ||
      !mentions_ok) {
    return;
  }
  pending_client_message_id(draft);
  Value body = message_request_body(draft, room_key);
  state.collaboration.pending_send = PendingChatSend{room_key, draft.client_message_id};
  team_request(state, "chat_send", "POST", kChatMessagesPath, std::move(body));
}

void apply_sent_message(TeamState& state, const Value& answer) {
  CollaborationState& live = state.collaboration;
  if (std::optional<PendingChatSend> sent = std::exchange(live.pending_send, std::nullopt)) {
    if (sent->room_key == open_room_key(state)) {
      static const Value kNone;
      const Value* message = json_member(answer, "message");
      const Value one = Value::Array{message != nullptr ? *message : kNone};
      if (merge_messages(live.feed.messages, &one, kMessageLimit)) {
        live.feed.messages_has_older = true;
      }
      return_to_latest(live.feed);
      if (const Value* job = json_member(answer, "agent_job"))
        upsert_agent_job(live.feed.agent_jobs, *job);
    }
    auto draft = live.room_drafts.find(sent->room_key);
    if (draft != live.room_drafts.end() &&
        draft->second.client_message_id == sent->client_message_id &&
        same_draft_as_pending(draft->second)) {
      draft->second = ChatDraft{};
    }
  }
  live.last_sync_started.reset();
}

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
  std::int64_t newest = feed.after_message;
  if (feed.history_page) {
    newest = feed.history_page->newest_at_request;
  } else if (!feed.messages.empty()) {
    if (auto id = record_integer_id(feed.messages.back())) newest = *id;
  }
  std::string path =
      fmt::format("{}?before={}&limit={}", kChatMessagesPath, *before, kHistoryPageLimit);
  if (!room_key.empty()) path += "&workflow_id=" + base::form_urlencode(room_key);
  team_request(state, "chat_history", "GET", path);
  if (state.idle()) return;
  feed.pending_history_request = PendingHistoryRequest{
      feed.scope_workflow_id, state.collaboration.generation, *before, newest};
}

void apply_chat_history(TeamState& state, const Value& answer) {
  CollaborationState& live = state.collaboration;
  LiveFeed& feed = live.feed;
  std::optional<PendingHistoryRequest> pending =
      std::exchange(feed.pending_history_request, std::nullopt);
  if (!pending) return;
  if (pending->generation != live.generation ||
      pending->scope_workflow_id != feed.scope_workflow_id ||
      pending->scope_workflow_id.value_or(std::string()) != open_room_key(state)) {
    return;
  }
  Value::Array page;
  merge_messages(page, json_member(answer, "messages"), kHistoryPageLimit);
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
  const Value* more = json_member(answer, "has_more");
  HistoryPage next;
  next.next_before = record_integer_id(page.front());
  next.newest_at_request = pending->newest_id;
  next.has_more = more != nullptr && more->is_bool() && more->as_bool();
  next.messages = std::move(page);
  feed.message_snapshot.reset();
  feed.history_page = std::move(next);
  feed.scroll_to_latest = true;
}

void request_mark_read(TeamState& state, const std::string& room_key) {
  if (!state.idle()) return;
  team_request(state, "chat_read", "POST", "/api/chat/read",
               Value::Object{{"workflow_id", room_key.empty() ? Value() : Value(room_key)}});
}

void request_message_edit(TeamState& state, std::int64_t message_id,
                          std::int64_t expected_edit_version, const std::string& body) {
  if (!state.idle()) return;
  team_request(state, "chat_edit", "PUT", fmt::format("{}/{}", kChatMessagesPath, message_id),
               Value::Object{{"body", std::string(base::trim(body))},
                             {"expected_edit_version", Value::integer(expected_edit_version)}});
}

void apply_message_edit(TeamState& state, const Value& answer) {
  CollaborationState& live = state.collaboration;
  LiveFeed& feed = live.feed;
  if (const Value* message = json_member(answer, "message")) {
    if (auto id = record_integer_id(*message)) {
      replace_by_id(feed.messages, *id, *message);
      if (feed.history_page) replace_by_id(feed.history_page->messages, *id, *message);
      if (feed.message_snapshot) replace_by_id(feed.message_snapshot->messages, *id, *message);
    }
  }
  feed.message_edit.reset();
  live.last_sync_started.reset();
  state.status_text = "Message edited; change recorded in the audit log.";
}

std::string_view json_str_field(const Value& value, std::string_view key) {
  const Value* found = json_member(value, key);
  if (found == nullptr || !found->is_string()) return {};
  return found->as_string();
}

std::string format_utc_time(std::string_view text) {
  auto read = base::read_rfc3339(text);
  if (!read) return std::string(text);
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t seconds = read->utc.seconds;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  std::int64_t year = 0;
  unsigned month = 1;
  unsigned day = 1;
  base::civil_from_days(days, year, month, day);
  return fmt::format("{} {:02} \u00b7 {:02}:{:02}:{:02} UTC", kMonths[month - 1], day, rest / 3600,
                     rest / 60 % 60, rest % 60);
}

}  // namespace tallyport::gui
