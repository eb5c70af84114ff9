#include "gui/modal.h"

#include <string>

#include "gui/keys.h"

namespace tallyport::gui {

void ModalStack::begin_frame() {
  previous_depth_ = depth_;
  depth_ = 0;
}

void ModalStack::begin(const char* title, float width) {
  const int level = depth_++;
  // The modal standing highest in the previous frame, or a new one above all of those.
  const bool topmost = level + 1 >= previous_depth_;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();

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
  if (ImGui::IsWindowAppearing()) ImGui::SetWindowFocus();
}

void ModalStack::end() { ImGui::End(); }

}  // namespace tallyport::gui
