#include "gui/fonts.h"

#include <fcntl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <system_error>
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

ImFont* add_face(ImFontAtlas& atlas, const std::uint8_t* begin, const std::uint8_t* end,
                 float size) {
  ImFontConfig config;
  // The bytes live in the program image (the atlas copies them for itself).
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  return atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(begin), static_cast<int>(end - begin),
                                    size, &config, kGlyphRanges);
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

constexpr std::size_t kStyles = 5;

// A font file, mapped read-only for as long as an atlas may read it.
struct Mapped {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapped() {
    if (data != MAP_FAILED) munmap(data, size);
  }
};

// The characters one installed face gives one style, merged into the style's font.
struct Merged {
  std::size_t style = 0;
  FontFace face;
  std::vector<char32_t> code_points;  // sorted
};

// A colour glyph of one style, packed as a custom rectangle of the atlas.
struct Colour {
  std::size_t style = 0;
  char32_t code_point = 0;
  ColourGlyph glyph;
};

}  // namespace

struct FontAtlas::Style {
  FaceStyle face = FaceStyle::regular;
  float size = 0.0f;      // pixels
  float line_ems = 0.0f;  // of its built-in face
};

struct FontAtlas::Sources {
  FontFinder finder;
  std::map<std::string, std::unique_ptr<Mapped>> files;
  std::vector<Merged> merged;
  std::vector<Colour> colour;

  const unsigned char* mapped(const FontFace& face, long& size) {
    auto found = files.find(face.path);
    if (found == files.end()) {
      auto file = std::make_unique<Mapped>();
      const int fd = ::open(face.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat info {};
      if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        file->size = static_cast<std::size_t>(info.st_size);
        file->data = mmap(nullptr, file->size, PROT_READ, MAP_PRIVATE, fd, 0);
      }
      if (fd >= 0) ::close(fd);
      found = files.emplace(face.path, std::move(file)).first;
    }
    if (found->second->data == MAP_FAILED) return nullptr;
    size = static_cast<long>(found->second->size);
    return static_cast<const unsigned char*>(found->second->data);
  }
};

// An atlas with the built-in faces in every style and what the sources add to them.
struct FontAtlas::Built {
  ImFontAtlas atlas;
  std::array<ImFont*, kStyles> fonts{};
  std::vector<std::vector<ImWchar>> ranges;  // what its merged faces' configurations point to

  explicit Built(float scale) {
    fonts[0] = add_face(atlas, tallyport_font_sans_begin, tallyport_font_sans_end, 13.0f * scale);
    fonts[1] = add_face(atlas, tallyport_font_bold_begin, tallyport_font_bold_end, 13.0f * scale);
    fonts[2] = add_face(atlas, tallyport_font_sans_begin, tallyport_font_sans_end, 12.0f * scale);
    fonts[3] = add_face(atlas, tallyport_font_bold_begin, tallyport_font_bold_end, 16.0f * scale);
    fonts[4] = add_face(atlas, tallyport_font_mono_begin, tallyport_font_mono_end, 13.0f * scale);
  }
};

// What a build gives: the new atlas, when a character joined it, and how many characters no
// installed font has.
struct FontAtlas::Outcome {
  std::unique_ptr<Built> built;
  std::size_t missing = 0;
  std::uint64_t generation = 0;
};

std::uint64_t Fonts::want(std::string_view utf8) const {
  return atlas != nullptr ? atlas->want(utf8) : 0;
}

namespace {

FontAtlas* current_atlas() {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  return static_cast<FontAtlas*>(ImGui::GetIO().UserData);
}

}  // namespace

std::uint64_t want_glyphs(std::string_view utf8) {
  FontAtlas* atlas = current_atlas();
  return atlas != nullptr ? atlas->want(utf8) : 0;
}

bool glyphs_drawn(std::uint64_t generation) {
  const FontAtlas* atlas = current_atlas();
  return atlas == nullptr || atlas->drawn(generation);
}

bool Fonts::pending() const { return atlas != nullptr && atlas->pending(); }

FontAtlas::FontAtlas(ImGuiIO& io, float scale, std::function<void()> built)
    : io_(io),
      scale_(scale),
      sources_(std::make_unique<Sources>()),
      known_(kCodePoints, false),
      built_(std::move(built)) {
  auto ems = [](const std::uint8_t* begin, const std::uint8_t* end) {
    return rasteriser_line_ems(begin, static_cast<long>(end - begin), 0);
  };
  const float sans = ems(tallyport_font_sans_begin, tallyport_font_sans_end);
  const float bold = ems(tallyport_font_bold_begin, tallyport_font_bold_end);
  const float mono = ems(tallyport_font_mono_begin, tallyport_font_mono_end);
  styles_ = {{FaceStyle::regular, 13.0f * scale, sans},
             {FaceStyle::bold, 13.0f * scale, bold},
             {FaceStyle::regular, 12.0f * scale, sans},
             {FaceStyle::bold, 16.0f * scale, bold},
             {FaceStyle::mono, 13.0f * scale, mono}};
  // The context's own atlas makes way for this object's, which it only points to from now on:
  // a rebuilt atlas replaces it whole.
  ImGuiContext& context = *ImGui::GetCurrentContext();
  if (context.FontAtlasOwnedByContext && io.Fonts != nullptr) {
    IM_DELETE(io.Fonts);
    context.FontAtlasOwnedByContext = false;
  }
  live_ = std::make_unique<Built>(scale_);
  io.Fonts = &live_->atlas;
  io.UserData = this;
  fonts_ = Fonts{live_->fonts[0], live_->fonts[1], live_->fonts[2],
                 live_->fonts[3], live_->fonts[4], this};
  io.FontDefault = fonts_.body;
  for (const ImWchar* range = kGlyphRanges; range[0] != 0; range += 2) {
    for (ImWchar c = range[0]; c <= range[1]; ++c) known_[c] = true;
  }
  // Line breaks and tabs are laid out, never drawn.
  for (char32_t c = 0; c < 0x20; ++c) known_[c] = true;
}

FontAtlas::~FontAtlas() {
  if (worker_.joinable()) worker_.join();
}

std::uint64_t FontAtlas::want(std::string_view utf8) {
  std::uint64_t generation = 0;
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
    generation = std::max(generation, want(static_cast<char32_t>(c)));
  }
  return generation;
}

std::uint64_t FontAtlas::want(char32_t c) {
  if (c >= kCodePoints) return 0;
  if (!known_[c]) {
    known_[c] = true;
    wanted_.push_back(c);
    coming_[c] = started_generation_ + 1;
    return started_generation_ + 1;
  }
  if (coming_.empty()) return 0;
  const auto found = coming_.find(c);
  return found != coming_.end() ? found->second : 0;
}

std::vector<char32_t> FontAtlas::start_generation() {
  ++started_generation_;
  building_ = std::exchange(wanted_, {});
  return building_;
}

bool FontAtlas::update() {
  bool changed = false;
  if (running_) {
    std::unique_ptr<Outcome> outcome;
    {
      const base::MutexLock lock(mutex_);
      outcome = std::move(finished_);
    }
    if (!outcome) return false;
    worker_.join();
    running_ = false;
    if (stage_ && outcome->built) {
      missing_ += std::exchange(outcome->missing, 0);
      staged_ = std::move(outcome);
    } else {
      changed = take(std::move(*outcome));
    }
  }
  if (wanted_.empty() || staged_) return changed;
  std::vector<char32_t> wanted = start_generation();
  const std::uint64_t generation = started_generation_;
  running_ = true;
  try {
    worker_ = std::thread([this, wanted, generation]() {
      auto outcome = std::make_unique<Outcome>();
      try {
        *outcome = build(wanted);
      } catch (const std::exception&) {
        // Out of memory: the characters stay as the replacement mark, and the window goes on.
        outcome->missing = wanted.size();
      }
      outcome->generation = generation;
      {
        const base::MutexLock lock(mutex_);
        finished_ = std::move(outcome);
      }
      if (built_) built_();
    });
  } catch (const std::system_error&) {
    // No thread to be had: built here, so that the characters still show.
    running_ = false;
    Outcome outcome = build(std::move(wanted));
    outcome.generation = generation;
    changed = take(std::move(outcome)) || changed;
  }
  return changed;
}

std::optional<FontAtlas::Pixels> FontAtlas::staged() const {
  if (!staged_) return std::nullopt;
  ImFontAtlas& atlas = staged_->built->atlas;
  Pixels pixels;
  unsigned char* rgba = nullptr;
  atlas.GetTexDataAsRGBA32(&rgba, &pixels.width, &pixels.height);
  pixels.rgba = rgba;
  return pixels;
}

bool FontAtlas::take_staged() {
  if (!staged_) return false;
  std::unique_ptr<Outcome> outcome = std::move(staged_);
  return take(std::move(*outcome));
}

bool FontAtlas::rebuild() {
  bool changed = false;
  if (running_) {
    worker_.join();
    running_ = false;
    std::unique_ptr<Outcome> outcome;
    {
      const base::MutexLock lock(mutex_);
      outcome = std::move(finished_);
    }
    if (outcome) changed = take(std::move(*outcome));
  }
  changed = take_staged() || changed;
  if (wanted_.empty()) return changed;
  Outcome outcome = build(start_generation());
  outcome.generation = started_generation_;
  return take(std::move(outcome)) || changed;
}

bool FontAtlas::take(Outcome outcome) {
  missing_ += outcome.missing;
  // Its characters are drawn from now on, or never (no installed font has them).
  live_generation_ = outcome.generation;
  for (char32_t c : building_) coming_.erase(c);
  building_.clear();
  if (!outcome.built) return false;
  live_ = std::move(outcome.built);
  io_.Fonts = &live_->atlas;
  fonts_.body = live_->fonts[0];
  fonts_.strong = live_->fonts[1];
  fonts_.small = live_->fonts[2];
  fonts_.heading = live_->fonts[3];
  fonts_.mono = live_->fonts[4];
  io_.FontDefault = fonts_.body;
  return true;
}

FontAtlas::Outcome FontAtlas::build(std::vector<char32_t> wanted) const {
  // Runs on the font worker while the window draws: it reads the fixed styles and reads and
  // extends the sources, and builds an atlas that no ImGui context knows yet.
  Sources& sources = *sources_;
  Outcome outcome;
  std::sort(wanted.begin(), wanted.end());
  const std::size_t first_new_colour = sources.colour.size();
  bool added = false;
  for (char32_t c : wanted) {
    std::optional<FontFace> found[3];
    bool looked[3] = {false, false, false};
    bool drawn = false;
    for (std::size_t s = 0; s < styles_.size(); ++s) {
      const Style& style = styles_[s];
      const auto kind = static_cast<std::size_t>(style.face);
      if (!looked[kind]) {
        found[kind] = sources.finder.find(c, style.face);
        looked[kind] = true;
      }
      if (!found[kind]) continue;
      const FontFace& face = *found[kind];
      if (face.colour) {
        const int height = static_cast<int>(std::lround(style.size));
        std::optional<ColourGlyph> glyph;
        // The styles of one size share the drawing.
        for (std::size_t i = first_new_colour; i < sources.colour.size() && !glyph; ++i) {
          if (sources.colour[i].code_point == c && sources.colour[i].glyph.height == height) {
            glyph = sources.colour[i].glyph;
          }
        }
        if (!glyph) glyph = draw_colour_glyph(face, c, height);
        if (!glyph) continue;
        sources.colour.push_back(Colour{s, c, std::move(*glyph)});
        drawn = true;
        continue;
      }
      long size = 0;
      const unsigned char* data = sources.mapped(face, size);
      if (data == nullptr || !rasteriser_has_glyph(data, size, face.index, c)) continue;
      auto merged = std::find_if(sources.merged.begin(), sources.merged.end(),
                                 [&](const Merged& m) { return m.style == s && m.face == face; });
      if (merged == sources.merged.end()) {
        sources.merged.push_back(Merged{s, face, {}});
        merged = sources.merged.end() - 1;
      }
      merged->code_points.push_back(c);  // `wanted` is sorted, so the list stays sorted
      drawn = true;
    }
    if (drawn) {
      added = true;
    } else {
      ++outcome.missing;
    }
  }
  if (!added) return outcome;

  auto built = std::make_unique<Built>(scale_);
  ImFontAtlas& atlas = built->atlas;
  built->ranges.reserve(sources.merged.size());
  for (const Merged& merged : sources.merged) {
    long size = 0;
    const unsigned char* data = sources.mapped(merged.face, size);
    built->ranges.push_back(ranges_of(merged.code_points));
    ImFontConfig config;
    config.FontData = const_cast<unsigned char*>(data);
    config.FontDataSize = static_cast<int>(size);
    // The mapping belongs to the sources; and pushed directly, so that ImGui does not copy
    // files of tens of megabytes.
    config.FontDataOwnedByAtlas = false;
    config.FontNo = merged.face.index;
    // Sized so that its letters stand as large as the built-in face's, whatever the
    // difference of their line heights (CJK faces have taller lines).
    const Style& style = styles_[merged.style];
    const float ems = rasteriser_line_ems(data, size, merged.face.index);
    config.SizePixels =
        ems > 0.0f && style.line_ems > 0.0f ? style.size * ems / style.line_ems : style.size;
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.MergeMode = true;
    config.GlyphRanges = built->ranges.back().data();
    config.DstFont = built->fonts[merged.style];
    atlas.ConfigData.push_back(config);
  }
  std::vector<int> rects;
  rects.reserve(sources.colour.size());
  for (const Colour& colour : sources.colour) {
    ImFont* font = built->fonts[colour.style];
    // Centred in the style's line (the font learns its size only as the atlas is built).
    const float top =
        std::floor((styles_[colour.style].size - static_cast<float>(colour.glyph.height)) / 2);
    rects.push_back(atlas.AddCustomRectFontGlyph(
        font, static_cast<ImWchar>(colour.code_point), colour.glyph.width, colour.glyph.height,
        static_cast<float>(colour.glyph.width + 1), ImVec2(0.0f, top)));
  }
  atlas.Build();

  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  for (std::size_t i = 0; i < sources.colour.size(); ++i) {
    const Colour& colour = sources.colour[i];
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(rects[i]);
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
    if (const ImFontGlyph* glyph = built->fonts[colour.style]->FindGlyphNoFallback(
            static_cast<ImWchar>(colour.code_point))) {
      const_cast<ImFontGlyph*>(glyph)->Colored = 1;
    }
  }
  outcome.built = std::move(built);
  return outcome;
}

std::span<const std::uint8_t> icon_png() {
  return {tallyport_icon_begin,
          static_cast<std::size_t>(tallyport_icon_end - tallyport_icon_begin)};
}

}  // namespace tallyport::gui
