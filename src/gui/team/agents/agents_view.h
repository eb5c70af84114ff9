#pragma once

// The AI agents section: the team's agents as the server lists them, the controls with which an
// administrator adds, edits, enables, disables and resets them, the settings form and the
// worker credential notice it hosts, and how outside programs reach the team API.

#include <functional>
#include <string>

#include "base/json/value.h"
#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// The answer of an "agents" request: at most 5,000 records, sorted by name; a pending edit
// opens its form when no form is open.
void apply_agents_response(TeamState& team, const base::json::Value& answer);

// What the section asks of the desktop (file chooser, clipboard), applied after drawing.
struct AgentsViewInput {
  bool save_credential = false;
  bool copy_token = false;
  std::optional<std::string> copy_text;  // the API endpoint or the OpenAPI document's
};

// The one-time worker credential in its frame, while there is one; dismissing it drops it.
void worker_credential_box(TeamState& team, const Fonts& fonts, float scale,
                           AgentsViewInput& input);

AgentsViewInput agents_view(TeamState& team, const Fonts& fonts, float scale, bool is_admin,
                            bool can_manage_agents, bool idle);

struct AgentsViewEffects {
  FileDialogs& dialogs;
  std::function<void(const std::string&)> set_clipboard;
};
void apply_agents_view(TeamState& team, const AgentsViewInput& input,
                       const AgentsViewEffects& effects);

}  // namespace tallyport::gui
