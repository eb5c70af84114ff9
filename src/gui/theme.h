#pragma once

// The desktop's colours, shared by the theme and by the views that colour single labels.

#include <imgui.h>

namespace tallyport::gui {

namespace colour {
inline constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
inline constexpr ImU32 kText = rgb(220, 222, 226);
inline constexpr ImU32 kSecondary = rgb(153, 157, 165);
inline constexpr ImU32 kKept = rgb(145, 184, 150);
inline constexpr ImU32 kWarning = rgb(216, 177, 111);
inline constexpr ImU32 kError = rgb(222, 132, 132);
inline constexpr ImU32 kFailureLine = rgb(255, 128, 128);
inline constexpr ImU32 kPanel = rgb(28, 29, 32);
inline constexpr ImU32 kWindow = rgb(34, 35, 39);
inline constexpr ImU32 kRule = rgb(58, 60, 66);
inline constexpr ImU32 kSelection = rgb(47, 65, 89);
}  // namespace colour

// The dark theme with the desktop's colours, radii and spacing, sized for `scale`.
void apply_theme(ImGuiStyle& style, float scale);

}  // namespace tallyport::gui
