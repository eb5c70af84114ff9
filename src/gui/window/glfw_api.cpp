#include "gui/window/glfw_api.h"

#include <dlfcn.h>

#include <string>

#include "gui/window/glfw_loader.h"

TallyportGlfwApi tallyport_glfw;

namespace tallyport::gui::window {

base::Status load_glfw() {
  if (tallyport_glfw.Init != nullptr) return {};
  // Kept open for the life of the process: GLFW may leave handlers behind after terminating.
  void* library = dlopen("libglfw.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return base::Error(dlerror());
  TallyportGlfwApi api;
#define TALLYPORT_GLFW_RESOLVE(name, result, params)                           \
  api.name = reinterpret_cast<result(*) params>(dlsym(library, "glfw" #name)); \
  if (api.name == nullptr) return base::Error(std::string("libglfw.so.3 has no glfw" #name));
  TALLYPORT_GLFW_FUNCTIONS(TALLYPORT_GLFW_RESOLVE)
#undef TALLYPORT_GLFW_RESOLVE
  tallyport_glfw = api;
  return {};
}

}  // namespace tallyport::gui::window
