#include "gui/modal.h"

#include <imgui_internal.h>

#include <cfloat>
#include <string>

#include "gui/focus/keys.h"

namespace tallyport::gui {

void ModalStack::begin_frame() {
  // Escape closes the topmost pop-up (a menu, a drop-down list, a context menu) and goes no
  // further: it neither dismisses the modal below it nor clears the checked rows.
  ImGuiContext& g = *GImGui;
  if (!g.OpenPopupStack.empty() && ImGui::IsKeyPressed(keys::kEscape, false)) {
    ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
    g.IO.KeysDownDuration[keys::kEscape] = FLT_MIN;  // no longer a press of this frame
  }
  previous_.clear();
  for (const Standing& modal : current_) previous_.push_back(modal.title);
  current_.clear();
}

void ModalStack::end_frame() {
  if (current_.empty()) return;
  // A window made after a modal's backdrop first stood (the inspector of a review opened
  // since, a reputation or walkthrough window) would stand over it, undimmed and taking the
  // clicks meant for the backdrop. So the modals go on top of every window each frame, in the
  // order they were begun, and the pop-ups open over them stay above them.
  for (const Standing& modal : current_) {
    ImGui::BringWindowToDisplayFront(modal.backdrop);
    ImGui::BringWindowToDisplayFront(modal.window);
  }
  for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
    if (popup.Window != nullptr) ImGui::BringWindowToDisplayFront(popup.Window);
  }
}

void ModalStack::begin(const char* title, float width) {
  // Input reaches the modal that stood on top in the previous frame, the one the analyst saw:
  // a modal appearing in this frame never takes a key or click meant for the one below it.
  const bool topmost = !previous_.empty() && previous_.back() == title;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  Standing standing{title, nullptr, nullptr};

  std::string backdrop = std::string("##backdrop_") + title;
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 100));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(backdrop.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  standing.backdrop = ImGui::GetCurrentWindow();
  const bool backdrop_clicked = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(0);
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  const bool popup_open =
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  dismissed_ =
      topmost && !popup_open && (backdrop_clicked || ImGui::IsKeyPressed(keys::kEscape, false));

  ImGui::SetNextWindowPos(
      ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f),
      ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowContentSize(ImVec2(width, 0.0f));
  ImGui::Begin(title, nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoCollapse);
  standing.window = ImGui::GetCurrentWindow();
  if (ImGui::IsWindowAppearing()) ImGui::SetWindowFocus();
  current_.push_back(std::move(standing));
}

void ModalStack::end() { ImGui::End(); }

}  // namespace tallyport::gui
