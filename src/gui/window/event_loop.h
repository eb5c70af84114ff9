#pragma once

// The native window: GLFW (loaded at run time) with an OpenGL 3 context and ImGui's GLFW and
// OpenGL 3 backends. This folder is the only place that knows about the window system.
//
// GLFW rather than SDL2: a much smaller surface to load by name (47 functions), a wake-up
// (`glfwPostEmptyEvent`) that any thread may call, a wait with a timeout for the earliest
// repaint deadline, and the window's content scale for HiDPI.

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "gui/frame.h"
#include "gui/image.h"

namespace tallyport::gui::window {

struct WindowSettings {
  std::string title;
  int width = 0;  // inner size in points
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  const RgbaImage* icon = nullptr;
};

// The application as the loop drives it: one `update` per frame on the GUI thread.
class FrameClient {
 public:
  virtual ~FrameClient() = default;
  virtual void update(Frame& frame) = 0;
};

using ClientFactory = std::function<std::unique_ptr<FrameClient>(const CreationContext&)>;

// Opens the window, creates the client once its context exists, and runs frames until the
// window closes: each frame is drawn after input, at the earliest repaint deadline the last
// frame asked for, or when a worker wakes the loop. The client is destroyed before the window.
// A failure of the window layer (library missing, no display, no OpenGL 3 context) is
// returned with the layer's own text.
base::Status run_event_loop(const WindowSettings& settings, const ClientFactory& create);

}  // namespace tallyport::gui::window
