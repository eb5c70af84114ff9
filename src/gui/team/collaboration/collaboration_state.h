#pragma once

// The live-collaboration part of the team client's state, and the agents state beside it: what
// the request side of the team client reads and resets of them. The live sync, chat, presence,
// graph and agent views grow here, on these fields.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "gui/frame.h"

namespace tallyport::gui {

struct TeamState;

struct CollaborationState {
  // Identifies this desktop session in the server's presence table.
  std::string session_id;
  // Raised by every scope change and every ended session; answers of another generation are
  // dropped.
  std::uint64_t generation = 0;
  // Shared with the running sync thread, which gives up once it is set.
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  // When the last sync started; none lets the next frame start one at once.
  std::optional<Clock::time_point> last_sync_started;

  // Chat room summaries (each with an integer "unread") and notifications, as the server sent
  // them.
  base::json::Value rooms = base::json::Value::Array{};
  base::json::Value notifications = base::json::Value::Array{};

  // The relationship graph: every change of its context raises the generation, and `loading`
  // asks the next sync to fetch the graph.
  std::uint64_t graph_generation = 0;
  bool graph_loading = true;
  std::string graph_search;
  // The current selection of the live views (a graph node, a chat or activity record).
  std::string selected_node;
  // An indicator to focus once the next workflow detail is applied (set by chat and graph).
  std::optional<std::string> pending_focus;
};

// A new state with a fresh random session id.
CollaborationState new_collaboration_state();

// Asks the next live tick to reload the relationship graph.
void request_graph_refresh(CollaborationState& state);

// Clears the live views' current selection.
void clear_live_selection(CollaborationState& state);

// The agent directory's state. The team client only raises its reload flag and empties it when
// a session ends.
struct AgentsState {
  // Request the agent list (GET /api/agents) at the next idle frame.
  bool agents_reload_pending = false;
  // The last agent list answer.
  base::json::Value agent_list;
};

// Ends the live session of `state`: the running sync is told to stop, its reply is never read,
// and a new collaboration state with a new session id and the next generation takes its place.
void end_live_session(TeamState& state, const std::string& server_url,
                      const std::string& access_token);

// The live tick, run first in every dispatch of the team client; it may start its own worker
// but never uses the team request channel.
void sync_live_collaboration(TeamState& state, Frame& frame);

// Applies a successful answer of a live-collaboration kind (agents, agent_save, agent_rotate,
// agent_job, chat_send, chat_edit, chat_history). False for a kind that is not one of them.
bool apply_collaboration_answer(TeamState& state, const std::string& kind,
                                const base::json::Value& value);

}  // namespace tallyport::gui
