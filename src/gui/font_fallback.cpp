/*
 * Finds an installed face that covers a character through fontconfig, and renders one glyph
 * through FreeType into straight-alpha RGBA. The finder holds one fontconfig configuration and a
 * candidate list for each family, sorted on first use and then walked in order of preference. The
 * face it returns, a path and an index, is enough for the drawing function, which opens its own
 * FreeType library on each call and shares no state with the finder.
 */
#include "gui/font_fallback.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <unicode/uchar.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace tallyport::gui {

namespace {

// fontconfig's names for the families the styles ask for, and the emoji family.
constexpr std::array<const char*, 4> kFamilies = {"sans-serif", "sans-serif:bold", "monospace",
                                                  "emoji"};
// `find` also casts a `FaceStyle` straight to an index into `kFamilies`, so the array's order has
// to match that enum's values.
constexpr std::size_t kEmoji = 3;

bool readable_file(std::string_view path) {
  // ImGui's rasteriser reads TrueType and OpenType files and collections only; bitmap and
  // Type 1 formats that fontconfig also lists are left out.
  std::string lower(path.substr(path.size() > 4 ? path.size() - 4 : 0));
  // Setting bit 0x20 lower-cases ASCII letters and leaves '.' (0x2E) unchanged, so "A.TTF" gives
  // ".ttf".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c | 0x20); });
  return lower == ".ttf" || lower == ".otf" || lower == ".ttc" || lower == ".otc";
}

}  // namespace

struct FontFinder::Lists {
  struct Candidate {
    FcCharSet* charset = nullptr;  // owned by the sorted set
    FontFace face;
  };
  FcConfig* config = nullptr;
  std::array<FcFontSet*, kFamilies.size()> sets{};
  // An empty optional means not yet asked; an empty vector means asked with nothing usable, so a
  // failed sort is not repeated.
  std::array<std::optional<std::vector<Candidate>>, kFamilies.size()> sorted;

  ~Lists() {
    for (FcFontSet* set : sets) {
      if (set != nullptr) FcFontSetDestroy(set);
    }
    if (config != nullptr) FcConfigDestroy(config);
  }

  // The installed faces in fontconfig's order of preference for family `which`, sorted once.
  const std::vector<Candidate>& candidates(std::size_t which) {
    if (sorted[which]) return *sorted[which];
    sorted[which].emplace();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamilies[which]));
    if (pattern == nullptr) return *sorted[which];
    // Both substitutions have to precede the sort: they turn a generic name such as "monospace"
    // into the configured families and fill in defaults.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off, so faces that add no new characters stay in the list. The set is
    // kept because the candidates' charsets point into it.
    sets[which] = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (sets[which] == nullptr) return *sorted[which];
    for (int i = 0; i < sets[which]->nfont; ++i) {
      FcPattern* font = sets[which]->fonts[i];
      FcChar8* file = nullptr;
      FcCharSet* charset = nullptr;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
          FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) {
        continue;
      }
      std::string path(reinterpret_cast<const char*>(file));
      if (!readable_file(path)) continue;
      int index = 0;
      (void)FcPatternGetInteger(font, FC_INDEX, 0, &index);
      FcBool colour = FcFalse;
      (void)FcPatternGetBool(font, FC_COLOR, 0, &colour);
      FcBool outline = FcTrue;
      (void)FcPatternGetBool(font, FC_OUTLINE, 0, &outline);
      // A face without outlines is drawn only when it has colour bitmaps (emoji).
      if (outline == FcFalse && colour == FcFalse) continue;
      // FreeType keeps a variable font's named instance above the low 16 bits, so 0x20001 is
      // stored as face 1.
      sorted[which]->push_back(
          Candidate{charset, FontFace{std::move(path), index & 0xFFFF, colour == FcTrue}});
    }
    return *sorted[which];
  }
};

FontFinder::FontFinder() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  // Without a configuration `lists_` stays null and `find` answers nothing for every character.
  if (config == nullptr) return;
  lists_ = std::make_unique<Lists>();
  lists_->config = config;
}

// Defined here because destroying `lists_` needs the complete `Lists` type.
FontFinder::~FontFinder() = default;

std::optional<FontFace> FontFinder::find(char32_t c, FaceStyle style) {
  if (!lists_) return std::nullopt;
  auto first_with = [&](std::size_t which) -> std::optional<FontFace> {
    for (const Lists::Candidate& candidate : lists_->candidates(which)) {
      if (FcCharSetHasChar(candidate.charset, c) == FcTrue) return candidate.face;
    }
    return std::nullopt;
  };
  // Characters shown as emoji by default try the emoji family before the style's own. A digit is
  // not one of them, so '1' keeps to the style.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION)) {
    if (auto face = first_with(kEmoji)) return face;
  }
  return first_with(static_cast<std::size_t>(style));
}

std::optional<ColourGlyph> draw_colour_glyph(const FontFace& face, char32_t c, int pixel_height) {
  if (pixel_height <= 0) return std::nullopt;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  // Runs on every return, closing the face before its library. The glyph's bitmap belongs to the
  // face, so it stays valid until the pixels are copied.
  struct Release {
    FT_Library library;
    FT_Face face = nullptr;
    ~Release() {
      if (face != nullptr) FT_Done_Face(face);
      FT_Done_FreeType(library);
    }
  } release{library};
  if (FT_New_Face(library, face.path.c_str(), face.index, &release.face) != 0) return std::nullopt;
  FT_Face ft = release.face;
  if (FT_HAS_FIXED_SIZES(ft) && ft->num_fixed_sizes > 0) {
    // Bitmap strikes: the smallest one at least as tall as asked, else the tallest.
    int chosen = 0;
    for (int i = 0; i < ft->num_fixed_sizes; ++i) {
      const int height = ft->available_sizes[i].height;
      const int best = ft->available_sizes[chosen].height;
      // With strikes of 20, 64 and 109, asking for 32 moves from 20 to 64 and stays there; asking
      // for 128 ends at 109.
      if ((height >= pixel_height && (best < pixel_height || height < best)) ||
          (best < pixel_height && height > best)) {
        chosen = i;
      }
    }
    if (FT_Select_Size(ft, chosen) != 0) return std::nullopt;
  } else if (FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(pixel_height)) != 0) {
    return std::nullopt;
  }
  const FT_UInt index = FT_Get_Char_Index(ft, c);
  // Index 0 is the face's missing-glyph box, which must not pass for the character.
  if (index == 0) return std::nullopt;
  if (FT_Load_Glyph(ft, index, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0) return std::nullopt;
  const FT_Bitmap& bitmap = ft->glyph->bitmap;
  if (bitmap.width == 0 || bitmap.rows == 0) return std::nullopt;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    return std::nullopt;
  }

  // Box-filtered down (or nearest up) to the asked height, keeping the aspect.
  const int source_width = static_cast<int>(bitmap.width);
  const int source_height = static_cast<int>(bitmap.rows);
  // The glyph's own bitmap is scaled, not the strike's nominal size: 136 by 128 pixels asked at 32
  // gives a ratio of 0.25 and a width of 34.
  const double ratio = static_cast<double>(pixel_height) / source_height;
  ColourGlyph glyph;
  glyph.height = pixel_height;
  glyph.width = std::max(1, static_cast<int>(std::lround(source_width * ratio)));
  glyph.rgba.assign(static_cast<std::size_t>(glyph.width) * glyph.height * 4, 0);
  auto source_pixel = [&](int x, int y, std::array<double, 4>& sum) {
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
      // Premultiplied BGRA.
      const unsigned char* p = row + x * 4;
      sum[0] += p[2];
      sum[1] += p[1];
      sum[2] += p[0];
      sum[3] += p[3];
    } else {
      // Coverage in all four channels amounts to premultiplied white, so the later division gives
      // white with the coverage as alpha.
      sum[0] += row[x];
      sum[1] += row[x];
      sum[2] += row[x];
      sum[3] += row[x];
    }
  };
  for (int y = 0; y < glyph.height; ++y) {
    const int y0 = std::min(source_height - 1, static_cast<int>(y / ratio));
    // At ratio 0.25, output row 1 averages source rows 4 to 7. At ratio 2, row 2 would span 1 to
    // 1, so the outer `max` widens it to one row and `count` is never zero.
    const int y1 = std::max(y0 + 1, std::min(source_height, static_cast<int>((y + 1) / ratio)));
    for (int x = 0; x < glyph.width; ++x) {
      const int x0 = std::min(source_width - 1, static_cast<int>(x / ratio));
      const int x1 = std::max(x0 + 1, std::min(source_width, static_cast<int>((x + 1) / ratio)));
      std::array<double, 4> sum{};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) source_pixel(sx, sy, sum);
      }
      const double count = static_cast<double>((y1 - y0) * (x1 - x0));
      // Averaging while still premultiplied weights each colour by its coverage, so transparent
      // neighbours do not darken the edges.
      const double alpha = sum[3] / count;
      std::uint8_t* out = glyph.rgba.data() + (static_cast<std::size_t>(y) * glyph.width + x) * 4;
      for (int k = 0; k < 3; ++k) {
        // Back to straight alpha, as the atlas holds it.
        const double value = alpha > 0.0 ? sum[k] / count * 255.0 / alpha : 0.0;
        out[k] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
      }
      out[3] = static_cast<std::uint8_t>(std::clamp(alpha, 0.0, 255.0));
    }
  }
  return glyph;
}

}  // namespace tallyport::gui
