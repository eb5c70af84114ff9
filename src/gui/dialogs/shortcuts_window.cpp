// The keyboard shortcuts window, also the program's About box.

#include <imgui.h>

#include "gui/dialogs/dialog_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "model/program_version.h"

namespace tallyport::gui {

namespace {

// One row of the table. Both pointers refer to string literals, so nothing here owns memory.
struct Shortcut {
  const char* keys;
  const char* description;
};

// Text for display only: nothing here binds a key, so a shortcut changed where it is handled must
// be changed here by hand too. The window lists the rows in this order.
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
    {"Ctrl+Tab", "Between a floating window and the view"},
};

}  // namespace

// Dismissing the modal and pressing Close end in the same local flag, which is applied after
// modals.end, so the frame in which the window closes is still drawn in full.
void Dialogs::shortcuts_window() {
  if (!state_.shortcuts_open) return;
  const float s = shell_.scale;
  shell_.modals.begin("Keyboard shortcuts", 400.0f * s);
  bool close = shell_.modals.dismissed();
  bold_text(shell_.fonts, "Tallyport " + std::string(model::kProgramVersion));
  section_heading(shell_.fonts, "Keyboard shortcuts");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(28.0f * s, 6.0f * s));
  if (ImGui::BeginTable("keyboard_shortcuts", 2, ImGuiTableFlags_SizingFixedFit)) {
    for (const Shortcut& shortcut : kShortcuts) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // Only the key names use the monospaced font; it is popped before the next column so that
      // the description keeps the normal one.
      ImGui::PushFont(shell_.fonts.mono);
      ImGui::TextUnformatted(shortcut.keys);
      ImGui::PopFont();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(shortcut.description);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  gap(10.0f * s);
  // The colour covers just the note below and is popped before the separator and the button are
  // drawn.
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kSecondary);
  ImGui::TextWrapped(
      "%s",
      "Decision shortcuts apply to checked rows, or to the focused indicator when none are "
      "checked.");
  ImGui::PopStyleColor();
  ImGui::Separator();
  align_right({"Close"});
  if (ImGui::Button("Close")) close = true;
  shell_.modals.end();
  if (close) state_.shortcuts_open = false;
}

}  // namespace tallyport::gui
