// The keyboard shortcuts window, also the program's About box.

#include <imgui.h>

#include "gui/app.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

namespace {

struct Shortcut {
  const char* keys;
  const char* description;
};

constexpr Shortcut kShortcuts[] = {
    {"Ctrl+I", "Import files or pasted text"},
    {"Ctrl+O", "Open a saved review"},
    {"Ctrl+N", "New review"},
    {"Ctrl+S", "Save review"},
    {"Ctrl+E", "Export indicators"},
    {"Ctrl+F", "Find indicator"},
    {"Up / Down", "Move through indicators"},
    {"K / E / R", "Keep / Exclude / Pending"},
    {"Ctrl+A / Esc", "Check visible / Clear checked"},
    {"F6", "Show or hide inspector"},
};

}  // namespace

void App::shortcuts_window() {
  if (!dialogs_.shortcuts_open) return;
  const float s = scale_;
  modals_.begin("Keyboard shortcuts", 400.0f * s);
  bool close = modals_.dismissed();
  bold_text(fonts_, "Tallyport " + std::string(model::kEngineVersion));
  section_heading(fonts_, "Keyboard shortcuts");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(28.0f * s, 6.0f * s));
  if (ImGui::BeginTable("keyboard_shortcuts", 2, ImGuiTableFlags_SizingFixedFit)) {
    for (const Shortcut& shortcut : kShortcuts) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::PushFont(fonts_.mono);
      ImGui::TextUnformatted(shortcut.keys);
      ImGui::PopFont();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(shortcut.description);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  gap(10.0f * s);
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kSecondary);
  ImGui::TextWrapped(
      "%s",
      "Decision shortcuts apply to checked rows, or to the focused indicator when none are "
      "checked.");
  ImGui::PopStyleColor();
  ImGui::Separator();
  align_right({"Close"});
  if (ImGui::Button("Close")) close = true;
  modals_.end();
  if (close) dialogs_.shortcuts_open = false;
}

}  // namespace tallyport::gui
