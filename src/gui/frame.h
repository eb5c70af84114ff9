#pragma once

// What one frame of the application may ask of the platform beneath it. The native window
// (gui/window) and the headless harness of the tests both implement it, so every frame of
// `App` runs the same with or without a display.

#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/mutex.h"
#include "gui/fonts.h"
#include "gui/image.h"

namespace tallyport::gui {

using Clock = std::chrono::steady_clock;

class Frame {
 public:
  virtual ~Frame() = default;

  // The monotonic time of this frame.
  virtual Clock::time_point now() const = 0;
  // True when the user asked to close the window before this frame.
  virtual bool close_requested() const = 0;
  // Keeps the window open despite this frame's close request.
  virtual void cancel_close() = 0;
  // Closes the window after this frame.
  virtual void close() = 0;
  // Draws the next frame no later than `delay` from now, even without input; the earliest
  // request of a frame wins.
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  // Captures this frame's picture once it is drawn; it arrives with a later frame.
  virtual void request_screenshot() = 0;
  // The captured picture, in the first frame after it was taken.
  virtual std::optional<RgbaImage> take_screenshot() = 0;
};

// Lets a worker thread wake the event loop once it has posted its result. It stays safe to
// call after the window has gone: the loop disarms it before tearing the window down.
class Waker {
 public:
  explicit Waker(std::function<void()> wake) : wake_(std::move(wake)) {}
  void wake() {
    const base::MutexLock lock(mutex_);
    if (wake_) wake_();
  }
  void disarm() {
    const base::MutexLock lock(mutex_);
    wake_ = nullptr;
  }

 private:
  base::Mutex mutex_;
  std::function<void()> wake_ GUARDED_BY(mutex_);
};

// Turns an RGBA picture into a texture of the renderer; the headless harness hands out ids.
class TextureLoader {
 public:
  virtual ~TextureLoader() = default;
  virtual ImTextureID load(std::string_view name, const RgbaImage& image) = 0;
  // Gives `texture`, one this loader made, the picture `image` (of any size), or makes a
  // texture of it when `texture` is null; the texture to draw it from.
  virtual ImTextureID update(ImTextureID texture, const RgbaImage& image) = 0;
};

// What the event loop hands to the application when the window and its context exist.
struct CreationContext {
  TextureLoader& textures;
  std::shared_ptr<Waker> waker;
  const Fonts& fonts;
  float scale = 1.0f;  // the window's content scale
};

}  // namespace tallyport::gui
