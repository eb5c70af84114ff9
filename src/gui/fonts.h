#pragma once

// The faces built into the program (DejaVu, embedded at build time), the installed fonts that
// stand in for the characters DejaVu lacks, and the window icon.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gui/font_fallback.h"

struct ImGuiIO;
struct ImFont;
struct ImFontAtlas;

namespace tallyport::gui {

class FontAtlas;

// The text styles of the desktop, each already sized for the window's content scale.
struct Fonts {
  ImFont* body = nullptr;     // 13 points, also buttons
  ImFont* strong = nullptr;   // 13 points, bold
  ImFont* small = nullptr;    // 12 points
  ImFont* heading = nullptr;  // 16 points, bold
  ImFont* mono = nullptr;     // 13 points, monospace
  FontAtlas* atlas = nullptr;

  // Asks for the characters of `utf8` that the atlas does not hold yet; they are drawn from
  // the next frame on (see `FontAtlas::rebuild`).
  void want(std::string_view utf8) const;
};

// The five styles in ImGui's atlas. The built-in faces hold Latin with its extensions, Greek,
// Cyrillic, general punctuation, arrows and the replacement character; any other character
// that the window is to show is asked for with `want`, and `rebuild`, run between two frames,
// draws it from the installed font that fontconfig prefers for it (Noto CJK, a symbols font,
// colour emoji), so that the atlas holds only what the open work needs. ImGui cannot add
// glyphs to a built atlas, so a rebuild packs it again; it runs only when new characters came.
class FontAtlas {
 public:
  FontAtlas(ImGuiIO& io, float scale);
  ~FontAtlas();
  FontAtlas(const FontAtlas&) = delete;
  FontAtlas& operator=(const FontAtlas&) = delete;

  const Fonts& fonts() const { return fonts_; }

  void want(std::string_view utf8);
  void want(char32_t c);

  // Finds faces for the characters asked for since the last call and rebuilds the atlas with
  // them. True when it rebuilt: the renderer must then upload the texture again. Never between
  // ImGui's NewFrame and Render.
  bool rebuild();

  // True while characters asked for wait for the next rebuild.
  bool pending() const { return !wanted_.empty(); }

  // Characters for which no installed font has a glyph (they show as the replacement mark).
  std::size_t missing() const { return missing_; }

 private:
  struct Style;
  struct Mapped;
  struct Merged;
  struct Colour;

  const unsigned char* mapped(const FontFace& face, long& size);

  ImFontAtlas* atlas_;
  Fonts fonts_;
  FontFinder finder_;
  std::vector<Style> styles_;
  std::vector<bool> known_;  // by code point: built in, asked for already, or looked up
  std::vector<char32_t> wanted_;
  std::map<std::string, std::unique_ptr<Mapped>> files_;
  std::vector<std::unique_ptr<Merged>> merged_;
  std::vector<Colour> colour_;
  std::size_t missing_ = 0;
};

// The built-in window icon, PNG bytes.
std::span<const std::uint8_t> icon_png();

}  // namespace tallyport::gui
