#pragma once

// The chat's team requests and how their answers are applied: sending a room's draft (a retry
// of an unchanged draft carries the same client message id, and the draft is cleared only when
// still exactly what was sent), paging back through older messages, editing one's own message
// against its version, and marking a room read. Everything runs on the GUI thread; requests
// leave through the one-at-a-time `team_request`.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "gui/team/collaboration/chat_draft.h"
#include "gui/team/http/team_call.h"
#include "server/api/collaboration_bodies.h"

namespace tallyport::gui {

struct TeamState;
struct LiveFeed;

inline constexpr std::string_view kChatMessagesPath = "/api/chat/messages";
inline constexpr std::size_t kHistoryPageLimit = 100;

// The room key of the open room: empty for the team room, else the current workflow id.
std::string open_room_key(const TeamState& state);
// The open room's draft, made empty the first time.
ChatDraft& room_draft(TeamState& state, const std::string& room_key);

// POST /api/chat/messages with a room's draft: the message joins the room shown and the draft,
// when unchanged since, is cleared.
struct SendChatMessage {
  server::api::MessageRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// POST /api/chat/read for the room `room_key`: the rooms and notifications are replaced.
struct MarkRoomRead {
  std::string room_key;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// PUT /api/chat/messages/{id}: the edited message replaces every copy shown.
struct EditChatMessage {
  std::int64_t message_id = 0;
  server::api::EditMessageRequest body;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// GET /api/chat/messages?before=…: the page of older messages of the room `room_key`.
struct LoadChatHistory {
  std::string room_key;
  std::int64_t before = 0;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// The message request of a draft in the room `room_key`; the draft's id must be assigned.
server::api::MessageRequest message_request(const ChatDraft& draft, const std::string& room_key);

// The send step of the chat frame: with a send asked for, an idle composer, a non-empty body
// and both recipient checks passing, assigns or keeps the draft's client message id, records
// the pending send and sends the message. Otherwise nothing happens.
void send_chat_draft(TeamState& state, ChatDraft& draft, const std::string& room_key,
                     bool composer_idle, bool agent_ok, bool mentions_ok);

// A successful send's answer.
void apply_sent_message(TeamState& state, base::json::Value&& answer);

// Leaves any older page and frozen snapshot and follows the newest messages again.
void return_to_latest(LiveFeed& feed);

// Starts the request for the page before the oldest message shown, when there is one.
void request_chat_history(TeamState& state, const std::string& room_key);
void apply_chat_history(TeamState& state, base::json::Value&& answer);

// "Mark room read" for the room `room_key`.
void request_mark_read(TeamState& state, const std::string& room_key);

// The edit window's "Save changes": PUT of the trimmed text against the version it started
// from.
void request_message_edit(TeamState& state, std::int64_t message_id,
                          std::int64_t expected_edit_version, const std::string& body);
void apply_message_edit(TeamState& state, base::json::Value&& answer);

// An RFC 3339 time as "Mar 05 · 13:03:09 UTC"; any other text unchanged.
std::string format_utc_time(std::string_view text);

}  // namespace tallyport::gui
