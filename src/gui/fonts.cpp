#include "gui/fonts.h"

#include <imgui.h>

#include <cstddef>

// The files are pulled into read-only data by the assembler, so no generated source holds them.
// TALLYPORT_FONT_DIR and TALLYPORT_ASSET_DIR come from the build.
#define TALLYPORT_EMBED(name, file)                         \
  __asm__(                                                  \
      ".section .rodata\n"                                  \
      ".balign 16\n"                                        \
      ".global tallyport_" #name                            \
      "_begin\n"                                            \
      "tallyport_" #name                                    \
      "_begin:\n"                                           \
      ".incbin \"" file                                     \
      "\"\n"                                                \
      ".global tallyport_" #name                            \
      "_end\n"                                              \
      "tallyport_" #name                                    \
      "_end:\n"                                             \
      ".previous\n");                                       \
  extern "C" const std::uint8_t tallyport_##name##_begin[]; \
  extern "C" const std::uint8_t tallyport_##name##_end[];

TALLYPORT_EMBED(font_sans, TALLYPORT_FONT_DIR "/DejaVuSans.ttf")
TALLYPORT_EMBED(font_bold, TALLYPORT_FONT_DIR "/DejaVuSans-Bold.ttf")
TALLYPORT_EMBED(font_mono, TALLYPORT_FONT_DIR "/DejaVuSansMono.ttf")
TALLYPORT_EMBED(icon, TALLYPORT_ASSET_DIR "/icon.png")

namespace tallyport::gui {

namespace {

const ImWchar kGlyphRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x206F,  // General Punctuation: dashes, quotes, ellipsis, bullets
    0x20A0, 0x20BF,  // currency signs
    0x2190, 0x21FF,  // arrows
    0x2200, 0x22FF,  // mathematical operators (≤, ≠)
    0x25A0, 0x25FF,  // geometric shapes (▲, ▼)
    0x2713, 0x2717,  // check marks
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

ImFont* add_face(ImGuiIO& io, const std::uint8_t* begin, const std::uint8_t* end, float size) {
  ImFontConfig config;
  // The bytes live in the program image; the atlas must neither free nor copy-own them.
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  return io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(begin),
                                        static_cast<int>(end - begin), size, &config, kGlyphRanges);
}

}  // namespace

Fonts install_fonts(ImGuiIO& io, float scale) {
  io.Fonts->Clear();
  Fonts fonts;
  fonts.body = add_face(io, tallyport_font_sans_begin, tallyport_font_sans_end, 13.0f * scale);
  fonts.strong = add_face(io, tallyport_font_bold_begin, tallyport_font_bold_end, 13.0f * scale);
  fonts.small = add_face(io, tallyport_font_sans_begin, tallyport_font_sans_end, 12.0f * scale);
  fonts.heading = add_face(io, tallyport_font_bold_begin, tallyport_font_bold_end, 16.0f * scale);
  fonts.mono = add_face(io, tallyport_font_mono_begin, tallyport_font_mono_end, 13.0f * scale);
  io.FontDefault = fonts.body;
  return fonts;
}

std::span<const std::uint8_t> icon_png() {
  return {tallyport_icon_begin,
          static_cast<std::size_t>(tallyport_icon_end - tallyport_icon_begin)};
}

}  // namespace tallyport::gui
