/*
 * Fills an ImGui style with the desktop's dark colours and unscaled sizes, then scales the sizes
 * in one final step.
 */
#include "gui/theme.h"

namespace tallyport::gui {

namespace {

// Maps 0 to 255 onto ImGui's 0 to 1, so 153 becomes 0.6; alpha is opaque unless given.
ImVec4 rgba(int r, int g, int b, int a = 255) {
  return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f);
}

}  // namespace

void apply_theme(ImGuiStyle& style, float scale) {
  // Starting from a fresh style keeps a second call from scaling sizes that were already scaled.
  style = ImGuiStyle();
  // Supplies the colours not set below.
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  // Several values here repeat constants in theme.h, such as kText, kWindow and kRule, and must be
  // changed together with them.
  c[ImGuiCol_Text] = rgba(220, 222, 226);
  c[ImGuiCol_TextDisabled] = rgba(153, 157, 165);
  c[ImGuiCol_WindowBg] = rgba(34, 35, 39);
  // Zero alpha lets the window's colour show through.
  c[ImGuiCol_ChildBg] = rgba(0, 0, 0, 0);
  c[ImGuiCol_Border] = rgba(58, 60, 66);
  c[ImGuiCol_Separator] = rgba(58, 60, 66);
  c[ImGuiCol_FrameBg] = rgba(23, 24, 27);
  c[ImGuiCol_FrameBgHovered] = rgba(57, 60, 66);
  c[ImGuiCol_FrameBgActive] = rgba(47, 65, 89);
  c[ImGuiCol_Button] = rgba(38, 40, 44);
  c[ImGuiCol_ButtonHovered] = rgba(49, 52, 58);
  c[ImGuiCol_ButtonActive] = rgba(47, 65, 89);
  c[ImGuiCol_Header] = rgba(44, 46, 51);
  c[ImGuiCol_HeaderHovered] = rgba(57, 60, 66);
  c[ImGuiCol_HeaderActive] = rgba(47, 65, 89);
  c[ImGuiCol_CheckMark] = rgba(220, 222, 226);
  c[ImGuiCol_TextSelectedBg] = rgba(47, 65, 89);
  c[ImGuiCol_NavHighlight] = rgba(126, 166, 216);
  c[ImGuiCol_TitleBg] = rgba(34, 35, 39);
  c[ImGuiCol_TitleBgActive] = rgba(34, 35, 39);
  c[ImGuiCol_TableHeaderBg] = rgba(34, 35, 39);
  c[ImGuiCol_TableBorderStrong] = rgba(58, 60, 66);
  c[ImGuiCol_TableBorderLight] = rgba(58, 60, 66);
  c[ImGuiCol_TableRowBg] = rgba(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = rgba(31, 32, 35);
  c[ImGuiCol_ModalWindowDimBg] = rgba(0, 0, 0, 100);

  style.FrameRounding = 2.0f;
  style.GrabRounding = 2.0f;
  style.WindowRounding = 3.0f;
  style.ChildRounding = 3.0f;
  style.PopupRounding = 3.0f;
  style.FrameBorderSize = 1.0f;
  style.WindowBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(6.0f, 5.0f);
  // 8 by 4 inside buttons, raised so a 13-point line makes a control 24 points high.
  style.FramePadding = ImVec2(8.0f, 5.5f);
  // Must come last, as it multiplies the sizes set so far: at scale 2, spacing of 6 by 5 becomes
  // 12 by 10.
  style.ScaleAllSizes(scale);
}

}  // namespace tallyport::gui
