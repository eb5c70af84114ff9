#pragma once

// The live collaboration of one signed-in desktop session: who this session is to the server,
// the scope it follows, the live feed the sync answers fill, the relationship graph, the chat
// view's reading state and the one sync thread in flight; and the agents state beside it. The
// whole state is replaced when a live session ends. Touched only on the GUI thread; the sync
// thread shares the stop flag and answers over its channel.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "gui/frame.h"
#include "gui/team/collaboration/chat_draft.h"
#include "gui/team/collaboration/graph_model.h"
#include "gui/team/collaboration/live_feed.h"
#include "gui/team/collaboration/live_sync.h"

namespace tallyport::gui {

struct TeamState;

// The last chat send started: which room's draft, with which client message id.
struct PendingChatSend {
  std::string room_key;
  std::string client_message_id;
};

struct CollaborationState {
  // Identifies this desktop session in the server's presence table; never changes.
  std::string session_id;
  // Raised by every scope change and every ended session; answers of another generation are
  // dropped.
  std::uint64_t generation = 0;
  // Shared with the running sync thread, which gives up once it is set. Never cleared: a scope
  // change makes a new one.
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  // Present exactly while a sync thread is in flight.
  std::optional<SyncChannel::Receiver> sync_receiver;
  // A reply of the sync whose texts wait for the font atlas of `held_glyphs` (see
  // `want_glyphs`): applied in the first frame that draws with it, and no sync starts
  // meanwhile, so that the feed shown stays as it was until its new texts can be drawn.
  std::optional<SyncReply> held_sync;
  std::uint64_t held_glyphs = 0;
  // When the last sync started; none lets the next frame start one at once.
  std::optional<Clock::time_point> last_sync_started;
  // When the chat draft last changed: drives the `typing` flag of the sync.
  std::optional<Clock::time_point> last_keystroke;

  // The scope, cursors and lists of the live feed, with the chat reading state.
  LiveFeed feed;
  GraphModel graph;

  // The chat view shows the team room rather than the open workflow's.
  bool team_room_selected = true;
  bool agent_requests_open = false;
  bool context_window_open = false;
  unsigned draft_editor_id = 0;
  // The composer takes the keyboard when it is next drawn: a reply was begun, or a discussion
  // of an indicator opened, and the next words typed are its.
  bool composer_wants_keyboard = false;
  // The drafts by room key (empty for the team room, else the workflow id); they outlive room
  // switches.
  std::map<std::string, ChatDraft> room_drafts;
  std::optional<PendingChatSend> pending_send;

  // An indicator to select in the team review once the next workflow detail is applied.
  std::optional<std::string> pending_review_focus;
};

// A new state with a fresh random session id.
CollaborationState new_collaboration_state();

// Asks for a new graph answer as soon as possible: the next sync starts once none is in flight,
// with the graph fetch, and answers asked for earlier are dropped.
void request_graph_refresh(CollaborationState& state);

// The review's "Show relationships" on an indicator: searches the graph for its value, selects
// its node once an answer holds it, and opens the Relationships section.
void show_indicator_relationships(TeamState& state, const std::string& indicator_id,
                                  const std::string& value);

// Ends the live session of `state`: the running sync is told to stop, its reply is never read,
// the server is told (best effort, on a detached thread) to drop this session's presence when
// the token has the server's form, and a new state with a new session id and the next
// generation takes its place.
void end_live_session(TeamState& state, const std::string& server_url,
                      const std::string& access_token);

// Follows another scope (none = the team room): the running sync is cancelled, the cursors and
// every list but the rooms are emptied, and the next sync starts once the cancelled one has
// answered. Nothing happens when the scope is the current one.
void switch_chat_room(TeamState& state, const std::optional<std::string>& scope_workflow_id);

// The scope the team section being looked at follows.
std::optional<std::string> live_scope(const TeamState& state);

// The live tick, run first in every dispatch of the team client: chooses the scope, applies an
// arrived sync reply, schedules the repaint and starts the next sync thread when it is due. It
// never blocks and never uses the team request channel.
void sync_live_collaboration(TeamState& state, Frame& frame);

// Asks for the glyphs of every text of a sync reply (presence, messages, rooms, activity, the
// graph, or the failure's message); returns the font atlas generation that holds them.
std::uint64_t want_sync_glyphs(const SyncReply& reply);

// Applies one sync reply of the current generation to the team state.
void apply_sync_reply(TeamState& state, SyncReply reply, Clock::time_point now);

}  // namespace tallyport::gui
