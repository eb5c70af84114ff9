#pragma once

#include "base/result.h"

namespace tallyport::gui::window {

// Opens libglfw.so.3 and fills the function table; on the GUI thread, before any GLFW call.
// Later calls return at once.
base::Status load_glfw();

}  // namespace tallyport::gui::window
