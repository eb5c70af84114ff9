#pragma once

// The workflow row of the Team tab: the chooser of the team's workflows, labelled
// "Investigation", and the "Investigation actions" menu (a local copy of the run, a new
// workflow, the practice workflow, reloading and refreshing the list).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/time.h"
#include "gui/team/collaboration/chat_draft.h"  // shorten_label
#include "gui/team/team_state.h"
#include "model/validation.h"

namespace tallyport::gui {

// A workflow's name, with " · awaiting approval" while a publication request waits.
std::string workflow_label(const server::api::WorkflowSummary& workflow);

struct WorkflowRowInput {
  std::optional<std::string> picked;  // a workflow chosen in the chooser
  bool open_locally = false;
  bool new_investigation = false;
  bool practice = false;
  bool reload = false;
  bool refresh_list = false;
};

WorkflowRowInput workflow_row(const TeamState& state, float scale, bool idle, bool local_clean,
                              bool admin_idle);

// What "Open workflow locally…" needs to make the local copy.
struct LocalCopyServices {
  const base::Clock* clock = nullptr;
  const model::ReviewValidationServices* validation = nullptr;
};
// Everything but the pick, which the Team tab makes current itself.
void apply_workflow_row(TeamState& state, const WorkflowRowInput& input,
                        const LocalCopyServices& services);

}  // namespace tallyport::gui
