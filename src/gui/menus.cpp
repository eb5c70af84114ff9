// The entries of the five menus of the menu bar.

#include <fmt/format.h>
#include <imgui.h>

#include "gui/app.h"

namespace tallyport::gui {

namespace {

// One entry: the label at the left and the shortcut text right-aligned in the dimmed colour; a
// disabled entry never reports a click, and a click closes the menu.
bool menu_entry(const char* label, const char* shortcut, bool enabled) {
  return ImGui::MenuItem(label, shortcut != nullptr && *shortcut != '\0' ? shortcut : nullptr,
                         false, enabled);
}

}  // namespace

void App::file_menu(bool ready, bool has_review) {
  if (menu_entry("New review", "Ctrl+N", ready)) request_action(AppAction{AppAction::NewReview{}});
  if (menu_entry("Open review…", "Ctrl+O", ready)) open_review_dialog();
  if (menu_entry("Import…", "Ctrl+I", ready)) new_import();
  ImGui::Separator();
  if (menu_entry("Save review…", "Ctrl+S", ready && has_review)) (void)save_review();
  if (menu_entry("Save a copy…", "", ready && has_review)) (void)save_review_file();
  if (menu_entry("Export…", "Ctrl+E", ready && has_review)) open_export_dialog();
  ImGui::Separator();
  if (menu_entry("Exit", "", ready)) request_action(AppAction{AppAction::Exit{}});
}

void App::review_menu(bool ready, bool has_review) {
  const bool decidable = ready && has_review && !viewed_snapshot_;
  if (menu_entry("Keep", "K", decidable)) apply_decision(model::DecisionState::keep);
  if (menu_entry("Exclude", "E", decidable)) apply_decision(model::DecisionState::exclude);
  if (menu_entry("Return to pending", "R", decidable)) {
    apply_decision(model::DecisionState::needs_review);
  }
  ImGui::Separator();
  if (menu_entry("Check all visible", "Ctrl+A", has_review)) check_all_visible_rows();
  if (menu_entry("Clear checked rows", "Esc", !checked_.empty())) checked_.clear();
  ImGui::Separator();
  if (menu_entry("Reimport current sources…", "", ready && has_review)) {
    staged_ = review_->sources;
    pasted_text_.clear();
    import_title_ = review_->title;
    import_open_ = true;
  }
  const std::size_t issues = review_ ? review_->issues.size() : 0;
  const std::string label = fmt::format("Import issues ({})…", issues);
  if (menu_entry(label.c_str(), "", issues > 0)) issues_open_ = true;
}

void App::intelligence_menu(bool has_review) {
  if (menu_entry("Reputation and evidence…", "", has_review)) {
    dialogs_.reputation.window_open = true;
  }
  if (menu_entry("Copy evidence-cited AI brief", "", has_review)) {
    if (std::optional<std::string> failure = copy_agent_brief()) {
      set_error_text(std::move(*failure));
    } else {
      set_notice("Evidence-cited investigation brief copied.");
    }
  }
}

void App::view_menu(bool has_review) {
  if (ImGui::MenuItem("Inspector    F6", nullptr, inspector_visible_)) {
    inspector_visible_ = !inspector_visible_;
  }
  if (menu_entry("Find indicator", "Ctrl+F", has_review)) {
    view_ = View::review;
    focus_search_ = true;
  }
}

}  // namespace tallyport::gui
