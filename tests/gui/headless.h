#pragma once

// Runs App frames without a window: an ImGui context with the real fonts and theme, a frame
// whose clock, close requests and screenshots the test controls, and textures that are only
// ids. Input is fed through ImGui's IO between frames.

#include <imgui.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app.h"
#include "gui/focus/item_probe.h"
#include "gui/focus/keys.h"
#include "gui/fonts.h"
#include "gui/frame.h"

namespace tallyport::gui::testing {

class HeadlessFrame final : public Frame {
 public:
  Clock::time_point now() const override { return time; }
  bool close_requested() const override { return close_request; }
  void cancel_close() override { close_cancelled = true; }
  void close() override { closed = true; }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    if (!repaint_after || delay < *repaint_after) repaint_after = delay;
  }
  void request_screenshot() override { screenshot_requested = true; }
  std::optional<RgbaImage> take_screenshot() override { return std::exchange(screenshot, {}); }

  Clock::time_point time{};
  bool close_request = false;
  bool close_cancelled = false;
  bool closed = false;
  bool screenshot_requested = false;
  std::optional<std::chrono::milliseconds> repaint_after;
  std::optional<RgbaImage> screenshot;
};

class FakeTextures final : public TextureLoader {
 public:
  ImTextureID load(std::string_view /*name*/, const RgbaImage& /*image*/) override {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(++loaded));
  }
  ImTextureID update(ImTextureID texture, const RgbaImage& image) override {
    ++updated;
    last_update = image;
    return texture != nullptr ? texture : load("", image);
  }
  int loaded = 0;
  int updated = 0;
  RgbaImage last_update;
};

// A list key (a code of gui/focus/keys.h, with Ctrl or not) and the row it reaches.
struct ListKey {
  int key = 0;
  bool ctrl = false;
  std::size_t row = 0;
};
// The keys that walk a table of `rows` rows from its first row, a page being `page` rows: the
// page keys, either end with and without Ctrl, and a line from each end.
std::vector<ListKey> table_walk(std::size_t rows, std::size_t page);

// One ImGui context for one test; the App is made inside it.
class Harness {
 public:
  Harness();
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  App& start(AppOptions options);
  // Ends the App, so that another may open the same data directory.
  void stop() { app_.reset(); }
  App& app() { return *app_; }

  // Runs one frame: `prepare` may set the frame's fields before the App sees them. The
  // frame's clock advances by 16 ms each time.
  HeadlessFrame& frame();
  // Runs frames until `count` have passed.
  void frames(int count);
  // Moves the frames' clock on, as a long pause between frames would.
  void advance(std::chrono::milliseconds pause) { clock_ += pause; }

  // Input for the next frame.
  void type(std::string_view utf8);
  // A key press (a code of gui/focus/keys.h) held for one frame.
  void key(int code, bool ctrl = false, bool shift = false);
  void click(ImVec2 at);
  // Clicks the labelled item of the last frame (in `window` when given) and runs the two
  // frames of a hover, a press, its release and one more; false when no such item was drawn.
  bool click_item(std::string_view label, std::optional<std::string_view> window = std::nullopt);
  // The labelled item of the last frame.
  std::optional<ProbedItem> item(std::string_view label,
                                 std::optional<std::string_view> window = std::nullopt) const {
    return probe.find(label, window);
  }

  // The control holding the keyboard: the text field being typed into, else the one the
  // keyboard focus is on.
  ImGuiID focused() const;
  // Whether the keyboard focus is drawn.
  bool focus_drawn() const;
  // The item of the last frame the keyboard focus is on.
  std::optional<ProbedItem> focused_item() const;
  // Whether `item` was drawn in the last frame wholly inside the visible part of its window.
  static bool in_view(const ProbedItem& item);
  // A key press (a code of gui/focus/keys.h) and the frames in which what it moved to is reached,
  // drawn and scrolled into view.
  void press(int code, bool ctrl = false);
  // How many items labelled `label`, in windows whose name holds `window`, the last frame drew
  // wholly in view: the rows of a list a page key counts.
  std::size_t shown(std::string_view label, std::string_view window) const;
  // The enabled labelled items of the last frame drawn outside pop-ups, in the order of the
  // keyboard's ring: window by window in their place on screen (top to bottom, then left to
  // right), each window's items in the order they were drawn.
  std::vector<ProbedItem> ring() const;
  // Tab (Shift+Tab when `back`) and the two frames in which the focus lands and is drawn.
  void tab(bool back = false);

  HeadlessFrame next;  // fields copied into the next frame
  std::shared_ptr<Waker> waker = std::make_shared<Waker>([] {});
  FakeTextures textures;
  // Goes after ~Harness has destroyed the context whose atlas reads its font files.
  std::unique_ptr<FontAtlas> atlas;
  Fonts fonts;
  int atlas_builds = 0;  // rebuilds for wanted characters
  // While set, frames leave the characters asked for unbuilt, as a slow build on the window's
  // font worker does: ImGui draws from the atlas it had.
  bool atlas_stalled = false;
  ItemProbe probe;
  // The lists that some frame drew in part though they are no `LongList`, once each.
  std::vector<std::string> lists_drawn_in_part;

 private:
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<App> app_;
  HeadlessFrame last_;
  Clock::time_point clock_{};
  struct PendingKey {
    int code = 0;
    bool ctrl = false;
    bool shift = false;
  };
  std::optional<PendingKey> pending_key_;
  std::optional<ImVec2> pending_click_;
};

}  // namespace tallyport::gui::testing
