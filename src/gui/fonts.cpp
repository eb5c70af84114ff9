#include "gui/fonts.h"

#include <fcntl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "gui/font_check.h"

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

constexpr std::size_t kCodePoints = 0x110000;

ImFont* add_face(ImGuiIO& io, const std::uint8_t* begin, const std::uint8_t* end, float size) {
  ImFontConfig config;
  // The bytes live in the program image; the atlas must not free them.
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  return io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(begin),
                                        static_cast<int>(end - begin), size, &config, kGlyphRanges);
}

// Sorted code points as ImGui's zero-terminated list of inclusive ranges.
std::vector<ImWchar> ranges_of(const std::vector<char32_t>& sorted) {
  std::vector<ImWchar> ranges;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    ranges.push_back(static_cast<ImWchar>(sorted[i]));
    ranges.push_back(static_cast<ImWchar>(sorted[j]));
    i = j + 1;
  }
  ranges.push_back(0);
  return ranges;
}

}  // namespace

struct FontAtlas::Style {
  ImFont* font = nullptr;
  FaceStyle face = FaceStyle::regular;
  float size = 0.0f;      // pixels
  float line_ems = 0.0f;  // of its built-in face
};

// A font file, mapped read-only for as long as the atlas may read it.
struct FontAtlas::Mapped {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapped() {
    if (data != MAP_FAILED) munmap(data, size);
  }
};

// The characters one installed face gives one style, merged into the style's font.
struct FontAtlas::Merged {
  std::size_t style = 0;
  FontFace face;
  std::vector<char32_t> code_points;  // sorted
  std::vector<ImWchar> ranges;
  int config = -1;  // its entry in the atlas's font configurations, once added
};

// A colour glyph of one style, packed as a custom rectangle of the atlas.
struct FontAtlas::Colour {
  std::size_t style = 0;
  char32_t code_point = 0;
  ColourGlyph glyph;
  int rect = -1;
};

void Fonts::want(std::string_view utf8) const {
  if (atlas != nullptr) atlas->want(utf8);
}

FontAtlas::FontAtlas(ImGuiIO& io, float scale) : atlas_(io.Fonts), known_(kCodePoints, false) {
  atlas_->Clear();
  fonts_.body = add_face(io, tallyport_font_sans_begin, tallyport_font_sans_end, 13.0f * scale);
  fonts_.strong = add_face(io, tallyport_font_bold_begin, tallyport_font_bold_end, 13.0f * scale);
  fonts_.small = add_face(io, tallyport_font_sans_begin, tallyport_font_sans_end, 12.0f * scale);
  fonts_.heading = add_face(io, tallyport_font_bold_begin, tallyport_font_bold_end, 16.0f * scale);
  fonts_.mono = add_face(io, tallyport_font_mono_begin, tallyport_font_mono_end, 13.0f * scale);
  fonts_.atlas = this;
  io.FontDefault = fonts_.body;
  auto ems = [](const std::uint8_t* begin, const std::uint8_t* end) {
    return rasteriser_line_ems(begin, static_cast<long>(end - begin), 0);
  };
  const float sans = ems(tallyport_font_sans_begin, tallyport_font_sans_end);
  const float bold = ems(tallyport_font_bold_begin, tallyport_font_bold_end);
  const float mono = ems(tallyport_font_mono_begin, tallyport_font_mono_end);
  styles_ = {{fonts_.body, FaceStyle::regular, 13.0f * scale, sans},
             {fonts_.strong, FaceStyle::bold, 13.0f * scale, bold},
             {fonts_.small, FaceStyle::regular, 12.0f * scale, sans},
             {fonts_.heading, FaceStyle::bold, 16.0f * scale, bold},
             {fonts_.mono, FaceStyle::mono, 13.0f * scale, mono}};
  for (const ImWchar* range = kGlyphRanges; range[0] != 0; range += 2) {
    for (ImWchar c = range[0]; c <= range[1]; ++c) known_[c] = true;
  }
  // Line breaks and tabs are laid out, never drawn.
  for (char32_t c = 0; c < 0x20; ++c) known_[c] = true;
}

FontAtlas::~FontAtlas() = default;

void FontAtlas::want(std::string_view utf8) {
  const char* at = utf8.data();
  const char* end = at + utf8.size();
  while (at < end) {
    if (static_cast<unsigned char>(*at) < 0x80) {
      ++at;
      continue;
    }
    // Decoded as ImGui decodes what it draws: an invalid sequence is the replacement mark.
    unsigned int c = 0;
    const int length = ImTextCharFromUtf8(&c, at, end);
    at += length > 0 ? length : 1;
    want(static_cast<char32_t>(c));
  }
}

void FontAtlas::want(char32_t c) {
  if (c >= kCodePoints || known_[c]) return;
  known_[c] = true;
  wanted_.push_back(c);
}

const unsigned char* FontAtlas::mapped(const FontFace& face, long& size) {
  auto found = files_.find(face.path);
  if (found == files_.end()) {
    auto file = std::make_unique<Mapped>();
    const int fd = ::open(face.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      file->size = static_cast<std::size_t>(info.st_size);
      file->data = mmap(nullptr, file->size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    if (fd >= 0) ::close(fd);
    found = files_.emplace(face.path, std::move(file)).first;
  }
  if (found->second->data == MAP_FAILED) return nullptr;
  size = static_cast<long>(found->second->size);
  return static_cast<const unsigned char*>(found->second->data);
}

bool FontAtlas::rebuild() {
  if (wanted_.empty()) return false;
  std::vector<char32_t> wanted = std::exchange(wanted_, {});
  std::sort(wanted.begin(), wanted.end());
  const std::size_t first_new_colour = colour_.size();
  bool added = false;
  for (char32_t c : wanted) {
    std::optional<FontFace> found[3];
    bool looked[3] = {false, false, false};
    bool drawn = false;
    for (std::size_t s = 0; s < styles_.size(); ++s) {
      const Style& style = styles_[s];
      const auto kind = static_cast<std::size_t>(style.face);
      if (!looked[kind]) {
        found[kind] = finder_.find(c, style.face);
        looked[kind] = true;
      }
      if (!found[kind]) continue;
      const FontFace& face = *found[kind];
      if (face.colour) {
        const int height = static_cast<int>(std::lround(style.size));
        std::optional<ColourGlyph> glyph;
        // The styles of one size share the drawing.
        for (std::size_t i = first_new_colour; i < colour_.size() && !glyph; ++i) {
          if (colour_[i].code_point == c && colour_[i].glyph.height == height) {
            glyph = colour_[i].glyph;
          }
        }
        if (!glyph) glyph = draw_colour_glyph(face, c, height);
        if (!glyph) continue;
        colour_.push_back(Colour{s, c, std::move(*glyph), -1});
        drawn = true;
        continue;
      }
      long size = 0;
      const unsigned char* data = mapped(face, size);
      if (data == nullptr || !rasteriser_has_glyph(data, size, face.index, c)) continue;
      auto merged = std::find_if(merged_.begin(), merged_.end(),
                                 [&](const auto& m) { return m->style == s && m->face == face; });
      if (merged == merged_.end()) {
        merged_.push_back(std::make_unique<Merged>());
        merged_.back()->style = s;
        merged_.back()->face = face;
        merged = merged_.end() - 1;
      }
      (*merged)->code_points.push_back(c);  // `wanted` is sorted, so the list stays sorted
      drawn = true;
    }
    if (drawn) {
      added = true;
    } else {
      ++missing_;
    }
  }
  if (!added) return false;

  atlas_->ClearTexData();
  for (const std::unique_ptr<Merged>& merged : merged_) {
    merged->ranges = ranges_of(merged->code_points);
    if (merged->config < 0) {
      long size = 0;
      const unsigned char* data = mapped(merged->face, size);
      ImFontConfig config;
      config.FontData = const_cast<unsigned char*>(data);
      config.FontDataSize = static_cast<int>(size);
      // The mapping belongs to this object; and pushed directly, so that ImGui does not copy
      // files of tens of megabytes.
      config.FontDataOwnedByAtlas = false;
      config.FontNo = merged->face.index;
      // Sized so that its letters stand as large as the built-in face's, whatever the
      // difference of their line heights (CJK faces have taller lines).
      const Style& style = styles_[merged->style];
      const float ems = rasteriser_line_ems(data, size, merged->face.index);
      config.SizePixels =
          ems > 0.0f && style.line_ems > 0.0f ? style.size * ems / style.line_ems : style.size;
      config.OversampleH = 2;
      config.OversampleV = 1;
      config.MergeMode = true;
      config.DstFont = styles_[merged->style].font;
      atlas_->ConfigData.push_back(config);
      merged->config = atlas_->ConfigData.Size - 1;
    }
  }
  // The lists may have moved as they grew.
  for (const std::unique_ptr<Merged>& merged : merged_) {
    atlas_->ConfigData[merged->config].GlyphRanges = merged->ranges.data();
  }
  for (std::size_t i = first_new_colour; i < colour_.size(); ++i) {
    Colour& colour = colour_[i];
    ImFont* font = styles_[colour.style].font;
    const float top = std::floor((font->FontSize - static_cast<float>(colour.glyph.height)) / 2);
    colour.rect = atlas_->AddCustomRectFontGlyph(
        font, static_cast<ImWchar>(colour.code_point), colour.glyph.width, colour.glyph.height,
        static_cast<float>(colour.glyph.width + 1), ImVec2(0.0f, top));
  }
  atlas_->Build();

  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas_->GetTexDataAsRGBA32(&pixels, &width, &height);
  for (const Colour& colour : colour_) {
    const ImFontAtlasCustomRect* rect = atlas_->GetCustomRectByIndex(colour.rect);
    if (pixels == nullptr || rect == nullptr || !rect->IsPacked()) continue;
    const auto row = static_cast<std::size_t>(colour.glyph.width) * 4;
    for (int y = 0; y < colour.glyph.height; ++y) {
      std::copy_n(
          colour.glyph.rgba.data() + static_cast<std::size_t>(y) * row, row,
          pixels +
              (static_cast<std::size_t>(rect->Y + y) * static_cast<std::size_t>(width) + rect->X) *
                  4);
    }
    // Drawn in its own colours, not tinted by the text colour.
    if (const ImFontGlyph* glyph = styles_[colour.style].font->FindGlyphNoFallback(
            static_cast<ImWchar>(colour.code_point))) {
      const_cast<ImFontGlyph*>(glyph)->Colored = 1;
    }
  }
  return true;
}

std::span<const std::uint8_t> icon_png() {
  return {tallyport_icon_begin,
          static_cast<std::size_t>(tallyport_icon_end - tallyport_icon_begin)};
}

}  // namespace tallyport::gui
