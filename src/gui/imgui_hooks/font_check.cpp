// Compiled into the ImGui library, beside its own copy of stb_truetype, so that the check reads
// a font exactly as the atlas builder will.

#include "gui/font_check.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

namespace tallyport::gui {

namespace {

bool read_face(const unsigned char* data, long size, int index, stbtt_fontinfo& info) {
  if (data == nullptr || size < 12) return false;
  const int offset = stbtt_GetFontOffsetForIndex(data, index);
  if (offset < 0 || offset >= size) return false;
  return stbtt_InitFont(&info, data, offset) != 0;
}

}  // namespace

bool rasteriser_has_glyph(const unsigned char* data, long size, int index, unsigned c) {
  stbtt_fontinfo info;
  return read_face(data, size, index, info) &&
         stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0;
}

float rasteriser_line_ems(const unsigned char* data, long size, int index) {
  stbtt_fontinfo info;
  if (!read_face(data, size, index, info)) return 0.0f;
  const float per_pixel_height = stbtt_ScaleForPixelHeight(&info, 1.0f);
  return per_pixel_height > 0.0f ? stbtt_ScaleForMappingEmToPixels(&info, 1.0f) / per_pixel_height
                                 : 0.0f;
}

}  // namespace tallyport::gui
