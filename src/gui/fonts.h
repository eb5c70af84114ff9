#pragma once

// The faces built into the program (DejaVu, embedded at build time) and the window icon.

#include <cstdint>
#include <span>

struct ImGuiIO;
struct ImFont;

namespace tallyport::gui {

// The text styles of the desktop, each already sized for the window's content scale.
struct Fonts {
  ImFont* body = nullptr;     // 13 points, also buttons
  ImFont* strong = nullptr;   // 13 points, bold
  ImFont* small = nullptr;    // 12 points
  ImFont* heading = nullptr;  // 16 points, bold
  ImFont* mono = nullptr;     // 13 points, monospace
};

// Adds the five styles to the atlas (body first, so it is the default) with the glyphs that
// indicators and reports need: Latin with its extensions, Greek, Cyrillic, general punctuation
// (dashes, ellipsis), arrows and the replacement character. The atlas is built by the caller's
// renderer.
Fonts install_fonts(ImGuiIO& io, float scale);

// The built-in window icon, PNG bytes.
std::span<const std::uint8_t> icon_png();

}  // namespace tallyport::gui
