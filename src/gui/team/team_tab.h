#pragma once

// The Team tab: the top row with the Account and Help menus, the status line, the sign-in view
// while signed out, and while signed in the conflict banner, the navigation row with its two
// menus, the workflow row and the current section. Drawing returns what was pressed; applying
// it afterwards sends the requests and changes the state.

#include <functional>
#include <optional>
#include <string>

#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/accounts/connect_view.h"
#include "gui/team/accounts/members_view.h"
#include "gui/team/agents/agents_view.h"
#include "gui/team/chat/chat_view.h"
#include "gui/team/graph/relationships_view.h"
#include "gui/team/intel/intel_view.h"
#include "gui/team/investigations/shared_investigations.h"
#include "gui/team/publication/feeds_view.h"
#include "gui/team/review/review_view.h"
#include "gui/team/team_state.h"
#include "gui/team/workflows/workflow_row.h"
#include "gui/team/workflows/workflow_setup.h"

namespace tallyport::gui {

// Computed once a frame and handed to the views; none is stored.
struct TeamTabFlags {
  bool idle = false;
  bool no_team_work_pending = false;
  bool local_clean = false;
  bool is_admin = false;
  bool admin_idle = false;
};
TeamTabFlags team_tab_flags(const TeamState& state, bool local_clean);

// "Messages", or "Messages ({})" with the rooms' unread messages, at most 99.
std::string messages_label(const TeamState& state);

// What the tab's own controls asked for in one frame, beside the views' inputs.
struct TeamTabInput {
  std::optional<TeamSection> open_section;
  bool refresh_workflows = false;
  bool reload_revision = false;
  bool walkthrough = false;
  bool open_in_browser = false;
  AccountMenuInput account;
  std::optional<ConnectViewInput> connect;
  std::optional<SharedInvestigationsInput> shared;
  std::optional<WorkflowRowInput> workflow_row;
  std::optional<WorkflowSetupInput> workflow_setup;
  std::optional<ReviewViewInput> review;
  std::optional<MembersInput> members;
  std::optional<FeedsInput> feeds;
  std::optional<AuditInput> audit;
  std::optional<AgentsViewInput> agents;
  std::optional<RelationshipsInput> relationships;
  std::optional<IntelInput> intel;
};

// What the tab remembers of the section it showed last.
struct TeamTabShown {
  std::optional<TeamSection> section;
  std::string workflow_id;
  unsigned int scroll_window = 0;  // the id of the section's scrolled window, once drawn
};

// What the tab reads and changes outside the team state.
struct TeamTabContext {
  const Fonts& fonts;
  float scale = 1.0f;
  std::string& server_address;  // the connect form's field, kept by the App
  bool local_clean = false;
  WorkbenchFacts workbench;
  const std::optional<SharedSaveConfirmation>& confirmation;
  // What the chat of the Messages section keeps between frames.
  ChatViewCache& chat;
  TeamTabShown& shown;
};

// Draws the whole tab.
TeamTabInput team_tab(TeamState& state, const TeamTabContext& context);

// What applying the tab's input needs of the desktop.
struct TeamTabEffects {
  FileDialogs& dialogs;
  std::string& server_address;
  const WorkbenchFacts& workbench;
  std::optional<SharedSaveConfirmation>& confirmation;
  // Opens the walkthrough at its paused step, else at the first team step.
  std::function<void()> open_walkthrough;
  // Opens a page in the browser; the failure's text, if any.
  std::function<std::optional<std::string>(const std::string&)> open_in_browser;
  // Sets the system clipboard.
  std::function<void(const std::string&)> set_clipboard;
  // The local review copy of a workflow run, for "Open workflow locally…".
  const base::Clock* clock = nullptr;
  const model::ReviewValidationServices* validation = nullptr;
};
void apply_team_tab(TeamState& state, const TeamTabInput& input, const TeamTabEffects& effects);

}  // namespace tallyport::gui
