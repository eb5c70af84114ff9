#pragma once

// The faces built into the program (DejaVu, embedded at build time), the installed fonts that
// stand in for the characters DejaVu lacks, and the window icon.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "gui/font_fallback.h"

struct ImGuiIO;
struct ImFont;
struct ImFontAtlas;

namespace tallyport::gui {

class FontAtlas;

// The text styles of the desktop, each already sized for the window's content scale. The
// pointers change when the atlas is rebuilt: read them from here in each frame.
struct Fonts {
  ImFont* body = nullptr;     // 13 points, also buttons
  ImFont* strong = nullptr;   // 13 points, bold
  ImFont* small = nullptr;    // 12 points
  ImFont* heading = nullptr;  // 16 points, bold
  ImFont* mono = nullptr;     // 13 points, monospace
  FontAtlas* atlas = nullptr;

  // Asks for the characters of `utf8` that the atlas does not hold yet; they are drawn once a
  // rebuild has taken them in (see `FontAtlas`). Returns the generation that draws them.
  std::uint64_t want(std::string_view utf8) const;
  // True while characters asked for are not drawn yet.
  bool pending() const;
};

// The five styles in ImGui's atlas. The built-in faces hold Latin with its extensions, Greek,
// Cyrillic, general punctuation, arrows and the replacement character; any other character
// that the window is to show is asked for with `want`, and a rebuild draws it from the
// installed font that fontconfig prefers for it (Noto CJK, a symbols font, colour emoji), so
// that the atlas holds only what the open work needs. ImGui cannot add glyphs to a built
// atlas, and packing one anew with CJK faces takes long enough to freeze the window, so the
// window's rebuilds run on the font worker: it packs a new atlas apart from ImGui's context and
// `update` makes it ImGui's between two frames. Until then the characters would show as the
// replacement mark, so what brings a text the window has not drawn yet (a server's answer,
// typed or pasted characters) keeps it back until the atlas drawn holds its glyphs: `want`
// gives the generation of the atlas that holds them, and `drawn` says when that one is ImGui's.
// Generations count the builds in the order they start; the first atlas is generation 0, and
// a build counts as drawn once taken in even where no installed font had a character.
//
// Goes after the ImGui context whose atlas it owns (the context only points to it).
class FontAtlas {
 public:
  // `built`, where given, is called on the font worker when a build has finished, so that the
  // window draws the frame whose `update` takes it. The atlas becomes the context's (its
  // `io.UserData`), which `want_glyphs` asks; it must outlive the context's frames.
  FontAtlas(ImGuiIO& io, float scale, std::function<void()> built = {});
  ~FontAtlas();  // waits for a build under way
  FontAtlas(const FontAtlas&) = delete;
  FontAtlas& operator=(const FontAtlas&) = delete;

  const Fonts& fonts() const { return fonts_; }

  // The generation whose atlas holds the characters (0 for those the first one holds); a
  // character no installed font has counts as held by the build that looked for it.
  std::uint64_t want(std::string_view utf8);
  std::uint64_t want(char32_t c);
  // True once ImGui draws from the atlas of `generation` or a later one.
  bool drawn(std::uint64_t generation) const { return live_generation_ >= generation; }

  // Between two frames, never between ImGui's NewFrame and Render: makes a build that has
  // finished ImGui's atlas, then starts one on the font worker when characters wait and none
  // runs. True when the atlas changed: the renderer must then upload the texture again.
  bool update();

  // Keeps a finished build aside instead of making it ImGui's in `update`, so that the
  // renderer can upload its texture over several frames: `staged` shows its pixels until
  // `take_staged` makes it live. No new build starts while one is staged.
  void stage_builds() { stage_ = true; }
  struct Pixels {
    const unsigned char* rgba = nullptr;
    int width = 0;
    int height = 0;
  };
  std::optional<Pixels> staged() const;
  // Makes the staged build ImGui's atlas; true when there was one.
  bool take_staged();

  // Builds with the characters asked for at once, on this thread, after any build under way,
  // and makes the result ImGui's atlas; for callers that may wait (the headless harness). True
  // when the atlas changed.
  bool rebuild();

  // True while characters asked for wait for a build, or a build runs.
  bool pending() const { return !wanted_.empty() || running_ || staged_; }
  // True when characters wait and no build runs: the next `update` starts one.
  bool waiting() const { return !wanted_.empty() && !running_ && !staged_; }

  // Characters for which no installed font has a glyph (they show as the replacement mark),
  // counted as builds that looked for them are taken in.
  std::size_t missing() const { return missing_; }

 private:
  struct Style;
  struct Sources;
  struct Built;
  struct Outcome;

  Outcome build(std::vector<char32_t> wanted) const;
  // Starts counting the next build, which takes in `wanted_` (returned).
  std::vector<char32_t> start_generation();
  bool take(Outcome outcome);

  ImGuiIO& io_;
  std::vector<Style> styles_;  // fixed once made
  float scale_;
  Fonts fonts_;
  std::unique_ptr<Built> live_;  // the atlas ImGui draws from
  // The font finder, the mapped files and the faces and colour glyphs found so far: read and
  // extended by one build at a time, on the worker while it runs.
  std::unique_ptr<Sources> sources_;
  std::vector<bool> known_;  // by code point: built in, asked for already, or looked up
  std::vector<char32_t> wanted_;
  // The characters asked for that the atlas drawn does not hold yet, by the generation that
  // will: `wanted_` goes to the next build, the rest are in the build under way or staged.
  std::unordered_map<char32_t, std::uint64_t> coming_;
  std::vector<char32_t> building_;  // what the build under way or staged takes in
  std::uint64_t started_generation_ = 0;
  std::uint64_t live_generation_ = 0;
  std::size_t missing_ = 0;
  std::function<void()> built_;
  bool running_ = false;
  bool stage_ = false;
  std::unique_ptr<Outcome> staged_;  // a finished build whose texture is being uploaded
  std::thread worker_;
  base::Mutex mutex_;
  std::unique_ptr<Outcome> finished_ GUARDED_BY(mutex_);  // handed over by the worker
};

// Asks the atlas of the current ImGui context, if any, for the characters of `utf8` (see
// `FontAtlas::want`): what the label helpers draw, and what a view is about to draw, asks for
// its glyphs this way. Only on the GUI thread; nothing happens without a context or an atlas.
// Returns the generation that draws them (see `FontAtlas`), 0 without an atlas.
std::uint64_t want_glyphs(std::string_view utf8);
// Whether the current context's atlas, if any, is of `generation` or later: a text whose
// glyphs `want_glyphs` gave `generation` for is drawn in its own letters from then on.
bool glyphs_drawn(std::uint64_t generation);

// The built-in window icon, PNG bytes.
std::span<const std::uint8_t> icon_png();

}  // namespace tallyport::gui
