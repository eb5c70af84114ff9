#pragma once

// Compile-time options of the ImGui library, seen by every file that includes imgui.h.
//
// ImGui's current context is one pointer per thread instead of one per process: the font
// worker builds an atlas apart from the window's with ImGui's own builder, whose allocations
// otherwise count themselves in the window's context, which the main thread changes meanwhile.
// On the worker there is no context, so nothing of the window's is touched.

struct ImGuiContext;
#if __cplusplus >= 202002L
extern constinit thread_local ImGuiContext* tallyport_imgui_context;
#else
extern thread_local ImGuiContext* tallyport_imgui_context;
#endif
#define GImGui tallyport_imgui_context
