#include "gui/team/collaboration/collaboration_state.h"

#include "base/uuid.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

CollaborationState new_collaboration_state() {
  CollaborationState state;
  state.session_id = base::new_uuid();
  return state;
}

void request_graph_refresh(CollaborationState& state) {
  state.graph_generation += 1;
  state.graph_loading = true;
}

void clear_live_selection(CollaborationState& state) { state.selected_node.clear(); }

void end_live_session(TeamState& state, const std::string& /*server_url*/,
                      const std::string& /*access_token*/) {
  CollaborationState& live = state.collaboration;
  live.stop_flag->store(true);
  const std::uint64_t generation = live.generation;
  live = new_collaboration_state();
  live.generation = generation + 1;
}

void sync_live_collaboration(TeamState& /*state*/, Frame& /*frame*/) {}

bool apply_collaboration_answer(TeamState& state, const std::string& kind,
                                const base::json::Value& value) {
  if (kind == "agents") {
    state.agents.agent_list = value;
    return true;
  }
  return kind == "agent_save" || kind == "agent_rotate" || kind == "agent_job" ||
         kind == "chat_send" || kind == "chat_edit" || kind == "chat_history";
}

}  // namespace tallyport::gui
