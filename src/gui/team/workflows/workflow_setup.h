#pragma once

// Creating a shared workflow: the setup form that builds a workflow configuration from a few
// choices or takes one from a file, its local checks, and the practice workflow any member can
// open once an administrator has created it.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

inline constexpr std::string_view kPracticeWorkflowId = "training-synthetic";
inline constexpr std::string_view kPracticeWorkflowName = "Training – synthetic indicators";

// A new form with a fresh workflow id.
WorkflowSetupForm new_workflow_setup_form();

// A configuration document read from a file; the form's name becomes its `name` when that is
// text (else empty).
ImportedWorkflowConfig read_imported_config(base::json::Value document, std::string& name);

// The configuration the form stands for, checked locally; the error is the text to show.
base::Result<base::json::Value> workflow_config_from_form(const WorkflowSetupForm& form);

// The built-in configuration of the practice workflow, as the program carries it.
std::string_view practice_workflow_config_text();

// Whether the workflow list holds the practice workflow; the first such entry.
const server::api::WorkflowSummary* listed_practice_workflow(const TeamState& state);

// Selects the practice workflow, or creates it when it is not listed.
void create_practice_workflow(TeamState& state);

struct WorkflowSetupInput {
  bool import_config = false;
  bool simple_setup = false;
  bool create = false;
  bool cancel = false;
};

// The create-workflow view; the form's fields are edited in place.
WorkflowSetupInput create_workflow_view(WorkflowSetupForm& form, const Fonts& fonts, float scale,
                                        bool enabled);
void apply_workflow_setup(TeamState& state, const WorkflowSetupInput& input, FileDialogs& dialogs);

}  // namespace tallyport::gui
