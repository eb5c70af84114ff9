#pragma once

// The live feed of one collaboration scope: the sync cursors and the lists that the server's
// sync answers fill (presence, activity, chat messages, agent jobs, rooms, notifications), the
// chat reading state those answers also touch, and the steps that apply one sync answer to
// them. Held in the collaboration state and touched only on the GUI thread; the steps that
// reach outside the feed (the workflow list, the agent catalog, the signed-in identity) are
// reported in `SyncApplied` for the team client to act on.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "gui/frame.h"
#include "server/api/chat_answers.h"
#include "server/api/live_answers.h"
#include "server/api/team_answers.h"

namespace tallyport::gui {

inline constexpr std::size_t kPresenceLimit = 300;
inline constexpr std::size_t kActivityLimit = 300;
inline constexpr std::size_t kMessageLimit = 1000;

// An older page of chat messages loaded by the history menu.
struct HistoryPage {
  std::vector<server::api::ChatMessage> messages;
  std::optional<std::int64_t> next_before;
  // The newest live message id when paging began, carried from page to page.
  std::int64_t newest_at_request = 0;
  bool has_more = false;
};

// The history request in flight: what it was asked for, so that a late page of another scope
// or generation is dropped.
struct PendingHistoryRequest {
  std::optional<std::string> scope_workflow_id;
  std::uint64_t generation = 0;
  std::int64_t before = 0;
  std::int64_t newest_id = 0;
};

// The list frozen while the member reads older messages.
struct MessageSnapshot {
  std::vector<server::api::ChatMessage> messages;
  bool has_older = false;
};

// A chat message being edited.
struct MessageEdit {
  std::string room_key;
  std::string text;
  std::int64_t message_id = 0;
  std::optional<std::int64_t> edit_version;
  // Set when another edit of the message arrived meanwhile.
  bool changed_meanwhile = false;
  // Its window has given its text field the keyboard, as it does once it opens.
  bool keyboard_given = false;
  // Its text's caret is still to go to the end of what the text holds, as the window opens.
  bool caret_to_end = true;
};

struct LiveFeed {
  // None is the team-wide scope (the team room); else the workflow followed.
  std::optional<std::string> scope_workflow_id;
  // The largest cursors the server returned in this scope; never decrease, never negative.
  std::int64_t after_activity = 0;
  std::int64_t after_message = 0;
  std::int64_t after_edit = 0;

  std::vector<server::api::PresenceEntry> presence;
  std::vector<server::api::ActivityEvent> activity;
  std::vector<server::api::ChatMessage> messages;
  bool messages_has_older = false;
  std::vector<server::api::AgentJob> agent_jobs;
  // Replaced by every answer that carries them; rooms survive scope changes.
  std::vector<server::api::ChatRoom> rooms;
  std::vector<server::api::ChatNotification> notifications;

  std::optional<MessageSnapshot> message_snapshot;
  std::optional<HistoryPage> history_page;
  std::optional<PendingHistoryRequest> pending_history_request;
  std::optional<MessageEdit> message_edit;
  // The edits of windows closed without Save or Cancel (Escape, the window's ×), by message id:
  // shown again when the message's edit window opens again, still tied to the version their
  // text was begun on, so that a newer version meanwhile keeps Save refused.
  std::map<std::int64_t, MessageEdit> kept_edits;
  bool follow_latest = true;
  bool scroll_to_latest = false;

  std::optional<Clock::time_point> last_sync_succeeded;
  // The failure text of the last live update; empty while the link is healthy.
  std::string live_error;
};

// Replaces every copy of the message shown (the live list, the frozen one, the older page).
void replace_shown_message(LiveFeed& feed, const server::api::ChatMessage& message);

// Empties the feed for a new scope: cursors to 0, every list but the rooms emptied, the chat
// reading state reset. Drafts and the message in flight live elsewhere and are kept.
void reset_live_scope(LiveFeed& feed, std::optional<std::string> scope_workflow_id);

// The `before` value for the next page of older messages; none when nothing older can be
// loaded.
std::optional<std::int64_t> older_history_cursor(const LiveFeed& feed);

// What applying a sync answer asks of the rest of the team client.
struct SyncApplied {
  // Publication activity arrived: the workflow list should be reloaded.
  bool reload_workflows = false;
  // The answer's agent catalog revision when it differs from the one held: store it and reload
  // the agent list.
  std::optional<std::int64_t> agent_catalog_revision;
  // The server has more for this scope: start the next sync at once.
  bool has_more = false;
};

// Applies one sync answer to the feed: publication activity, the activity and message merges,
// cursors, edits, rooms, notifications, agent jobs, catalog revision, presence and the success
// bookkeeping, in that order. An answer that is not an object changes nothing but the presence
// (emptied) and the bookkeeping.
SyncApplied apply_sync_answer(LiveFeed& feed, const base::json::Value& answer,
                              std::optional<std::int64_t> held_catalog_revision,
                              Clock::time_point now);

// The signed-in member's `user` record after a sync answer, when it changed: the answer's own
// `user` when it is the same human member with a known role, else the role of this session's
// presence entry. None when nothing changes.
std::optional<server::api::TeamMember> updated_identity_user(
    const server::api::TeamMember& identity_user, const base::json::Value& answer,
    const std::vector<server::api::PresenceEntry>& presence, const std::string& session_id);

// The revision of the open workflow that the answer reports, when it is newer than the detail
// loaded, whose revision is `loaded` (none when the detail gives none).
std::optional<std::int64_t> newer_workflow_revision(const base::json::Value& answer,
                                                    const std::string& open_workflow_id,
                                                    std::optional<std::int64_t> loaded);

}  // namespace tallyport::gui
