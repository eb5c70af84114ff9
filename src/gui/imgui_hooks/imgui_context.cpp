// The storage of ImGui's current context, one per thread (see imgui_config.h).

#include <imgui.h>

constinit thread_local ImGuiContext* tallyport_imgui_context = nullptr;
