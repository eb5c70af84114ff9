/*
 * Lays out the central area anew in each frame and leaves the content to the view's own overrides.
 * The side panel is drawn first, because the width it returns is taken off the central window. Its
 * width and visibility live with the view and are changed through the references in SidePanel, so
 * a drag or a close shows in the next frame's layout.
 */
#include "gui/view.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

void View::draw(ImVec2 pos, ImVec2 size, const Fonts& fonts, float scale) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // A view without margins is never asked for a side panel.
  if (!frame_.margins) {
    ImGui::Begin("##central", nullptr, kPanelFlags);
    draw_content();
    ImGui::End();
    ImGui::PopStyleVar(2);
    return;
  }
  if (std::optional<SidePanel> panel = side_panel()) {
    // The panel's own window has used up the position and size set above, so they are set again.
    // At scale 1.5 a panel of 300 points takes 450, and an area 1200 wide leaves 750.
    size.x -= draw_side(*panel, pos, size, fonts, scale);
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                      ImVec2(frame_.margins->x * scale, frame_.margins->y * scale));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour::kPanel);
  ImGui::Begin("##central", nullptr, kPanelFlags);
  draw_content();
  ImGui::End();
  ImGui::PopStyleColor();
  // Two from the top of the method and the window padding.
  ImGui::PopStyleVar(3);
}

float View::draw_side(const SidePanel& panel, ImVec2 pos, ImVec2 size, const Fonts& fonts,
                      float scale) {
  // The panel is const but its width is a reference, so this corrects the view's own value,
  // including what the last drag did to it.
  panel.width = std::clamp(panel.width, panel.min_width, panel.max_width);
  const float width = panel.width * scale;
  // Built once and then kept, so a view's key must stay the same.
  if (side_window_.empty()) {
    side_window_ = std::string("##") + panel.key;
    side_grip_ = side_window_ + "_resize";
    side_body_ = side_window_ + "_body";
  }
  ImGui::SetNextWindowPos(ImVec2(pos.x + size.x - width, pos.y));
  ImGui::SetNextWindowSize(ImVec2(width, size.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f * scale, 12.0f * scale));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour::kWindow);
  ImGui::Begin(side_window_.c_str(), nullptr, kPanelFlags);
  // The left edge is the resize grip.
  const ImVec2 window_pos = ImGui::GetWindowPos();
  const ImVec2 content = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(window_pos);
  ImGui::InvisibleButton(side_grip_.c_str(), ImVec2(4.0f * scale, size.y));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  }
  // The right edge is fixed, so moving left widens the panel: a delta of -30 at scale 1.5 adds 20
  // points.
  if (ImGui::IsItemActive()) panel.width -= ImGui::GetIO().MouseDelta.x / scale;
  // Back to where the content began, so the grip takes up no room in the layout.
  ImGui::SetCursorScreenPos(content);

  ImGui::PushFont(fonts.strong);
  ImGui::AlignTextToFramePadding();
  plain_label(panel.title);
  ImGui::PopFont();
  ImGui::SameLine(ImGui::GetContentRegionMax().x - ImGui::GetFrameHeight());
  if (ImGui::Button("\u00d7")) panel.visible = false;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", panel.close_hint);
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale));
  // A child window of its own lets the content scroll while the title and close button stay in
  // place.
  ImGui::BeginChild(side_body_.c_str(), ImVec2(0.0f, 0.0f), false);
  draw_side_panel_content();
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return width;
}

View& ViewRegistry::find(ViewId id) const {
  for (const std::unique_ptr<View>& view : views_) {
    if (view->id() == id) return *view;
  }
  throw std::logic_error("A desktop view was not registered");
}

}  // namespace tallyport::gui
