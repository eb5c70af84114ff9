// The entries of the five menus of the menu bar.

#include <fmt/format.h>
#include <imgui.h>

#include "gui/chrome.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/intel/reputation_window.h"
#include "gui/shell.h"
#include "gui/updates/update_window.h"
#include "gui/walkthrough.h"
#include "gui/work_state.h"
#include "gui/workbench/workbench.h"
#include "gui/workbench/workbench_state.h"
#include "gui/workspace.h"

namespace tallyport::gui {

namespace {

// One entry: the label at the left and the shortcut text right-aligned in the dimmed colour; a
// disabled entry never reports a click, and a click closes the menu.
bool menu_entry(const char* label, const char* shortcut, bool enabled) {
  // An empty shortcut becomes null, so callers may write an empty string for an entry that has
  // none.
  return ImGui::MenuItem(label, shortcut != nullptr && *shortcut != '\0' ? shortcut : nullptr,
                         false, enabled);
}

}  // namespace

// Every entry needs ready; saving and exporting need a review as well.
void Chrome::file_menu(bool ready, bool has_review) {
  Workspace& workspace = parts_.workspace;
  if (menu_entry("New review", "Ctrl+N", ready)) {
    workspace.request_action(AppAction{AppAction::NewReview{}});
  }
  if (menu_entry("Open review…", "Ctrl+O", ready)) workspace.open_review_dialog();
  if (menu_entry("Import…", "Ctrl+I", ready)) workspace.new_import();
  ImGui::Separator();
  // The result is dropped on purpose: the menu has no further step that depends on whether the
  // review was saved.
  if (menu_entry("Save review…", "Ctrl+S", ready && has_review)) (void)workspace.save_review();
  if (menu_entry("Save a copy…", "", ready && has_review)) (void)workspace.save_review_file();
  if (menu_entry("Export…", "Ctrl+E", ready && has_review)) parts_.dialogs.export_open = true;
  ImGui::Separator();
  if (menu_entry("Exit", "", ready)) workspace.request_action(AppAction{AppAction::Exit{}});
}

void Chrome::review_menu(bool ready, bool has_review) {
  const WorkState& work = parts_.work;
  WorkbenchState& state = parts_.workbench_state;
  // Decisions are also off while a snapshot is viewed, though a review is then present.
  const bool decidable = ready && has_review && !work.viewed_snapshot;
  if (menu_entry("Keep", "K", decidable))
    parts_.workbench.apply_decision(model::DecisionState::keep);
  if (menu_entry("Exclude", "E", decidable)) {
    parts_.workbench.apply_decision(model::DecisionState::exclude);
  }
  if (menu_entry("Return to pending", "R", decidable)) {
    parts_.workbench.apply_decision(model::DecisionState::needs_review);
  }
  ImGui::Separator();
  // Needs only a review: unlike the decisions above, checking rows stays possible when ready is
  // false or a snapshot is viewed.
  if (menu_entry("Check all visible", "Ctrl+A", has_review))
    parts_.workbench.check_all_visible_rows();
  // Depends on the checked rows alone, so it is greyed when there is nothing to clear.
  if (menu_entry("Clear checked rows", "Esc", !state.checked.empty())) state.checked.clear();
  ImGui::Separator();
  if (menu_entry("Reimport current sources…", "", ready && has_review)) {
    parts_.workspace.reimport_current_sources();
  }
  // Without a review the count is 0 and the entry reads Import issues (0)…, disabled; three issues
  // give (3) and enable it.
  const std::size_t issues = work.review ? work.review->issues.size() : 0;
  const std::string label = fmt::format("Import issues ({})…", issues);
  if (menu_entry(label.c_str(), "", issues > 0)) state.issues_open = true;
}

void Chrome::intelligence_menu(bool has_review) {
  if (menu_entry("Reputation and evidence…", "", has_review)) {
    // Only raises the flag that ReputationWindow::draw tests; no lookup starts from here.
    parts_.dialogs.reputation.window_open = true;
  }
  if (menu_entry("Copy evidence-cited AI brief", "", has_review)) {
    // The outcome goes to the status line because the reputation window, which shows its own
    // errors, may be closed.
    if (std::optional<std::string> failure = parts_.reputation.copy_agent_brief()) {
      parts_.shell.status.set_error_text(std::move(*failure));
    } else {
      parts_.shell.status.set_notice("Evidence-cited investigation brief copied.");
    }
  }
}

void Chrome::view_menu(bool has_review) {
  WorkbenchState& state = parts_.workbench_state;
  // Calls ImGui directly because menu_entry always passes false for the check mark. The state goes
  // in by value, so a click has to flip it by hand.
  if (ImGui::MenuItem("Inspector    F6", nullptr, state.inspector_visible)) {
    state.inspector_visible = !state.inspector_visible;
  }
  if (menu_entry("Find indicator", "Ctrl+F", has_review)) {
    // The view is switched along with the request for focus, so the entry also works from another
    // view.
    parts_.shell.view = ViewId::review;
    state.focus_search = true;
  }
}

// Takes no ready or review condition: these entries stay enabled throughout.
void Chrome::help_menu(Clock::time_point now) {
  if (ImGui::MenuItem("Walkthrough…")) parts_.walkthrough.open();
  if (ImGui::MenuItem("Keyboard shortcuts / About")) parts_.dialogs.shortcuts_open = true;
  if (ImGui::MenuItem("Check for updates…")) {
    // Uses the time handed in by the caller and does not read the clock itself.
    parts_.updates.check_now(now);
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace tallyport::gui
