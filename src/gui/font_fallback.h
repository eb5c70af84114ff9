#pragma once

// The installed fonts that stand in for characters the built-in faces lack (Chinese, Japanese
// and Korean, emoji, symbols, rare ideographs): found through fontconfig, in its order of
// preference, and for colour emoji fonts, which hold bitmaps instead of outlines, drawn
// through FreeType.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyport::gui {

// The three kinds of face the desktop's text styles are drawn in.
enum class FaceStyle { regular, bold, mono };

struct FontFace {
  std::string path;
  int index = 0;        // the face within a collection file (.ttc)
  bool colour = false;  // bitmap colour glyphs (emoji); drawn by `draw_colour_glyph`

  auto operator<=>(const FontFace&) const = default;
};

class FontFinder {
 public:
  FontFinder();
  ~FontFinder();
  FontFinder(const FontFinder&) = delete;
  FontFinder& operator=(const FontFinder&) = delete;

  // The installed face most preferred for `style` that has `c`: colour emoji fonts come first
  // for characters shown as emoji by default. None when no installed font has it, or when
  // fontconfig could not start.
  std::optional<FontFace> find(char32_t c, FaceStyle style);

 private:
  struct Lists;
  std::unique_ptr<Lists> lists_;
};

// A glyph of a colour face, in straight RGBA, scaled to the height asked for.
struct ColourGlyph {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Draws `c` of the colour face `face` about `pixel_height` pixels high; none when the face
// lacks it or cannot be read.
std::optional<ColourGlyph> draw_colour_glyph(const FontFace& face, char32_t c, int pixel_height);

}  // namespace tallyport::gui
