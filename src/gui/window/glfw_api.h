/*
 * One list of GLFW functions, written as an X-macro, drives both the table's members and the
 * loader's lookups, so a member and the symbol it is filled from cannot drift apart. The
 * redirecting macros at the end are a second list kept by hand, because a macro cannot define
 * another macro; every listed name needs its line there. Control runs from `load_glfw`, which
 * fills the one global table, to any caller whose `glfwInit()` then becomes
 * `tallyport_glfw.Init()`. The GLFW header comes first, since its types and constants are used as
 * they are and only the functions are redirected.
 */
#pragma once

// GLFW reached through a table of function pointers filled by `load_glfw` at run time, so the
// program needs no display library until the desktop opens. Every file that calls GLFW (the
// ImGui GLFW backend is built with this header forced in) includes this instead of linking
// the library: the macros below turn each call into a call through the table.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// X(name, return type, parameters)
#define TALLYPORT_GLFW_FUNCTIONS(X)                                                \
  X(Init, int, (void))                                                             \
  X(Terminate, void, (void))                                                       \
  X(WindowHint, void, (int, int))                                                  \
  X(CreateWindow, GLFWwindow*, (int, int, const char*, GLFWmonitor*, GLFWwindow*)) \
  X(DestroyWindow, void, (GLFWwindow*))                                            \
  X(MakeContextCurrent, void, (GLFWwindow*))                                       \
  X(SwapInterval, void, (int))                                                     \
  X(SwapBuffers, void, (GLFWwindow*))                                              \
  X(WindowShouldClose, int, (GLFWwindow*))                                         \
  X(SetWindowShouldClose, void, (GLFWwindow*, int))                                \
  X(SetWindowCloseCallback, GLFWwindowclosefun, (GLFWwindow*, GLFWwindowclosefun)) \
  X(SetWindowUserPointer, void, (GLFWwindow*, void*))                              \
  X(GetWindowUserPointer, void*, (GLFWwindow*))                                    \
  X(WaitEventsTimeout, void, (double))                                             \
  X(PostEmptyEvent, void, (void))                                                  \
  X(PollEvents, void, (void))                                                      \
  X(GetWindowContentScale, void, (GLFWwindow*, float*, float*))                    \
  X(SetWindowSizeLimits, void, (GLFWwindow*, int, int, int, int))                  \
  X(SetWindowIcon, void, (GLFWwindow*, int, const GLFWimage*))                     \
  X(GetProcAddress, GLFWglproc, (const char*))                                     \
  X(GetTime, double, (void))                                                       \
  X(GetWindowSize, void, (GLFWwindow*, int*, int*))                                \
  X(GetFramebufferSize, void, (GLFWwindow*, int*, int*))                           \
  X(GetWindowAttrib, int, (GLFWwindow*, int))                                      \
  X(GetInputMode, int, (GLFWwindow*, int))                                         \
  X(SetInputMode, void, (GLFWwindow*, int, int))                                   \
  X(GetCursorPos, void, (GLFWwindow*, double*, double*))                           \
  X(SetCursorPos, void, (GLFWwindow*, double, double))                             \
  X(GetMouseButton, int, (GLFWwindow*, int))                                       \
  X(CreateStandardCursor, GLFWcursor*, (int))                                      \
  X(DestroyCursor, void, (GLFWcursor*))                                            \
  X(SetCursor, void, (GLFWwindow*, GLFWcursor*))                                   \
  X(GetClipboardString, const char*, (GLFWwindow*))                                \
  X(SetClipboardString, void, (GLFWwindow*, const char*))                          \
  X(GetJoystickAxes, const float*, (int, int*))                                    \
  X(GetJoystickButtons, const unsigned char*, (int, int*))                         \
  X(GetMonitorContentScale, void, (GLFWmonitor*, float*, float*))                  \
  X(SetWindowOpacity, void, (GLFWwindow*, float))                                  \
  X(SetErrorCallback, GLFWerrorfun, (GLFWerrorfun))                                \
  X(SetMonitorCallback, GLFWmonitorfun, (GLFWmonitorfun))                          \
  X(SetCharCallback, GLFWcharfun, (GLFWwindow*, GLFWcharfun))                      \
  X(SetKeyCallback, GLFWkeyfun, (GLFWwindow*, GLFWkeyfun))                         \
  X(SetMouseButtonCallback, GLFWmousebuttonfun, (GLFWwindow*, GLFWmousebuttonfun)) \
  X(SetScrollCallback, GLFWscrollfun, (GLFWwindow*, GLFWscrollfun))                \
  X(SetCursorEnterCallback, GLFWcursorenterfun, (GLFWwindow*, GLFWcursorenterfun)) \
  X(SetCursorPosCallback, GLFWcursorposfun, (GLFWwindow*, GLFWcursorposfun))       \
  X(SetWindowFocusCallback, GLFWwindowfocusfun, (GLFWwindow*, GLFWwindowfocusfun))

// Declared outside any namespace so that the macros below resolve in code that knows nothing of
// `tallyport`, such as the ImGui backend. The table is either wholly null or wholly filled:
// `load_glfw` resolves into a local copy and assigns it here only once every name was found. That
// is why its test of `Init` alone is enough to tell whether loading has succeeded, and why a
// failed load can be tried again.
struct TallyportGlfwApi {
// X(SwapInterval, void, (int)) turns into `void(*SwapInterval) (int) = nullptr;`. The parameter
// list keeps its parentheses in the X list so that the commas inside it, as in (int, int), do not
// split it into further macro arguments. The null default is what marks a table not yet loaded.
#define TALLYPORT_GLFW_POINTER(name, result, params) result(*name) params = nullptr;
  TALLYPORT_GLFW_FUNCTIONS(TALLYPORT_GLFW_POINTER)
#undef TALLYPORT_GLFW_POINTER
};

// Filled once, on the GUI thread, before the first call; read-only afterwards.
extern TallyportGlfwApi tallyport_glfw;

// These must stay below the include of glfw3.h: a redirect defined earlier would rewrite the
// header's own declarations into invalid code. They take no parameters, so a function's name is
// also redirected where it is passed as a value and not called. Each one reads a null pointer
// until `load_glfw` has succeeded.
#define glfwInit tallyport_glfw.Init
// Terminating leaves the table filled and the library open, so the pointers stay valid and a later
// `load_glfw` returns at its first test.
#define glfwTerminate tallyport_glfw.Terminate
#define glfwWindowHint tallyport_glfw.WindowHint
#define glfwCreateWindow tallyport_glfw.CreateWindow
#define glfwDestroyWindow tallyport_glfw.DestroyWindow
#define glfwMakeContextCurrent tallyport_glfw.MakeContextCurrent
#define glfwSwapInterval tallyport_glfw.SwapInterval
#define glfwSwapBuffers tallyport_glfw.SwapBuffers
#define glfwWindowShouldClose tallyport_glfw.WindowShouldClose
#define glfwSetWindowShouldClose tallyport_glfw.SetWindowShouldClose
#define glfwSetWindowCloseCallback tallyport_glfw.SetWindowCloseCallback
#define glfwSetWindowUserPointer tallyport_glfw.SetWindowUserPointer
#define glfwGetWindowUserPointer tallyport_glfw.GetWindowUserPointer
#define glfwWaitEventsTimeout tallyport_glfw.WaitEventsTimeout
// Workers may call this one, and they read the table without a lock; it therefore has to be filled
// before such a thread starts.
#define glfwPostEmptyEvent tallyport_glfw.PostEmptyEvent
#define glfwPollEvents tallyport_glfw.PollEvents
#define glfwGetWindowContentScale tallyport_glfw.GetWindowContentScale
#define glfwSetWindowSizeLimits tallyport_glfw.SetWindowSizeLimits
#define glfwSetWindowIcon tallyport_glfw.SetWindowIcon
#define glfwGetProcAddress tallyport_glfw.GetProcAddress
#define glfwGetTime tallyport_glfw.GetTime
#define glfwGetWindowSize tallyport_glfw.GetWindowSize
#define glfwGetFramebufferSize tallyport_glfw.GetFramebufferSize
#define glfwGetWindowAttrib tallyport_glfw.GetWindowAttrib
#define glfwGetInputMode tallyport_glfw.GetInputMode
#define glfwSetInputMode tallyport_glfw.SetInputMode
#define glfwGetCursorPos tallyport_glfw.GetCursorPos
#define glfwSetCursorPos tallyport_glfw.SetCursorPos
#define glfwGetMouseButton tallyport_glfw.GetMouseButton
#define glfwCreateStandardCursor tallyport_glfw.CreateStandardCursor
#define glfwDestroyCursor tallyport_glfw.DestroyCursor
#define glfwSetCursor tallyport_glfw.SetCursor
#define glfwGetClipboardString tallyport_glfw.GetClipboardString
#define glfwSetClipboardString tallyport_glfw.SetClipboardString
#define glfwGetJoystickAxes tallyport_glfw.GetJoystickAxes
#define glfwGetJoystickButtons tallyport_glfw.GetJoystickButtons
#define glfwGetMonitorContentScale tallyport_glfw.GetMonitorContentScale
#define glfwSetWindowOpacity tallyport_glfw.SetWindowOpacity
// GLFW accepts an error callback before `glfwInit`, but here the call still has to follow
// `load_glfw`, as it too goes through the table.
#define glfwSetErrorCallback tallyport_glfw.SetErrorCallback
#define glfwSetMonitorCallback tallyport_glfw.SetMonitorCallback
// The callback setters return the callback they replace, and the list keeps that return type so
// that a caller such as the ImGui backend can save the earlier one and pass events on to it.
#define glfwSetCharCallback tallyport_glfw.SetCharCallback
#define glfwSetKeyCallback tallyport_glfw.SetKeyCallback
#define glfwSetMouseButtonCallback tallyport_glfw.SetMouseButtonCallback
#define glfwSetScrollCallback tallyport_glfw.SetScrollCallback
#define glfwSetCursorEnterCallback tallyport_glfw.SetCursorEnterCallback
#define glfwSetCursorPosCallback tallyport_glfw.SetCursorPosCallback
// A name passes through three places: its X line makes the member `SetWindowFocusCallback`, the
// loader looks up "glfwSetWindowFocusCallback", and this line redirects the calls. Without the
// redirect a call would refer to the real symbol and need the library at link time; without the X
// line it would not compile. Each added name is also a demand on the installed library, since one
// missing symbol fails the whole load.
#define glfwSetWindowFocusCallback tallyport_glfw.SetWindowFocusCallback
