#include "gui/window/event_loop.h"

#include <dlfcn.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/window/glfw_api.h"
#include "gui/window/glfw_loader.h"
// After GLFW: the loader's macros name the OpenGL entry points that ImGui's backend resolved.
#include <imgui_impl_opengl3_loader.h>
#include <imgui_internal.h>

#include "gui/fonts.h"
#include "gui/window/input_batch.h"

namespace tallyport::gui::window {

namespace {

// The window's input as GLFW delivers it, held until the loop hands it to ImGui's backend a
// portion at a time (gui/window/input_batch.h).
class InputQueue {
 public:
  // Takes over the window's input callbacks; ImGui's backend is initialised without its own.
  void attach(GLFWwindow* window) {
    glfwSetWindowUserPointer(window, this);
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
      queue(w).push({InputEvent::Kind::key, key, action, scancode, mods});
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
      queue(w).push({InputEvent::Kind::mouse_button, button, action, 0, mods});
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
      queue(w).push({InputEvent::Kind::character, static_cast<int>(c)});
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
      queue(w).push({InputEvent::Kind::scroll, 0, 0, 0, 0, x, y});
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
      queue(w).push({InputEvent::Kind::cursor, 0, 0, 0, 0, x, y});
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
      queue(w).push({InputEvent::Kind::enter, entered});
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
      queue(w).push({InputEvent::Kind::focus, focused});
    });
  }

  bool pending() const { return next_ < events_.size(); }

  // Hands the next portion to ImGui's backend; call before its NewFrame, after `fonts.update`.
  // A typed character, or a paste, whose glyphs the atlas drawn lacks is asked for and waits,
  // with all input after it, until the atlas that has them is drawn: the box shows it in its
  // own letters from its first frame, a moment later, and keys after it keep their order.
  void feed(GLFWwindow* window, FontAtlas& fonts) {
    if (held_ && !fonts.drawn(*held_)) return;
    held_.reset();
    const std::span<const InputEvent> rest(events_.data() + next_, events_.size() - next_);
    std::size_t length = portion_length(rest);
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint64_t glyphs = text_glyphs(window, rest[i], fonts);
      if (fonts.drawn(glyphs)) continue;
      if (i == 0) {
        held_ = glyphs;
        return;
      }
      length = i;
      break;
    }
    for (std::size_t i = 0; i < length; ++i) {
      const InputEvent& e = rest[i];
      switch (e.kind) {
        case InputEvent::Kind::key:
          ImGui_ImplGlfw_KeyCallback(window, e.code, e.scancode, e.action, e.mods);
          break;
        case InputEvent::Kind::mouse_button:
          ImGui_ImplGlfw_MouseButtonCallback(window, e.code, e.action, e.mods);
          break;
        case InputEvent::Kind::character:
          ImGui_ImplGlfw_CharCallback(window, static_cast<unsigned int>(e.code));
          break;
        case InputEvent::Kind::scroll:
          ImGui_ImplGlfw_ScrollCallback(window, e.x, e.y);
          break;
        case InputEvent::Kind::cursor:
          cursor_ = ImVec2(static_cast<float>(e.x), static_cast<float>(e.y));
          break;
        case InputEvent::Kind::enter:
          ImGui_ImplGlfw_CursorEnterCallback(window, e.code);
          if (e.code == 0) cursor_.reset();
          break;
        case InputEvent::Kind::focus:
          ImGui_ImplGlfw_WindowFocusCallback(window, e.code);
          break;
      }
    }
    next_ += length;
    if (!pending()) {
      events_.clear();
      next_ = 0;
    }
  }

  // Input waits for the atlas (see `feed`).
  bool held() const { return held_.has_value(); }

  // After the backend's NewFrame, which reads the pointer where it is now: the pointer where
  // this frame's portion left it.
  void place_pointer() const {
    ImGuiIO& io = ImGui::GetIO();
    if (cursor_ && io.MousePos.x != -FLT_MAX) io.MousePos = *cursor_;
  }

 private:
  static InputQueue& queue(GLFWwindow* window) {
    return *static_cast<InputQueue*>(glfwGetWindowUserPointer(window));
  }
  // The atlas generation that draws the text `event` puts into a box: a typed character, or
  // the clipboard for the keys with which ImGui's text boxes paste (Ctrl+V, Shift+Insert).
  static std::uint64_t text_glyphs(GLFWwindow* window, const InputEvent& event, FontAtlas& fonts) {
    if (event.kind == InputEvent::Kind::character) {
      return fonts.want(static_cast<char32_t>(event.code));
    }
    if (event.kind != InputEvent::Kind::key || event.action == GLFW_RELEASE) return 0;
    const int chord =
        event.mods & (GLFW_MOD_CONTROL | GLFW_MOD_SHIFT | GLFW_MOD_ALT | GLFW_MOD_SUPER);
    const bool paste = (event.code == GLFW_KEY_V && chord == GLFW_MOD_CONTROL) ||
                       (event.code == GLFW_KEY_INSERT && chord == GLFW_MOD_SHIFT);
    if (!paste) return 0;
    const char* text = glfwGetClipboardString(window);
    return text != nullptr ? fonts.want(std::string_view(text)) : 0;
  }
  void push(InputEvent event) { events_.push_back(event); }

  std::vector<InputEvent> events_;
  std::size_t next_ = 0;
  std::optional<ImVec2> cursor_;
  std::optional<std::uint64_t> held_;  // the atlas generation the next event waits for
};

// True while a window that ImGui is still sizing stays hidden (a menu or dialog just opened):
// more frames are drawn without waiting for input, so what the last input opened shows at once.
bool settling() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiWindow* window : g.Windows) {
    if (window->Active &&
        (window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesCanSkipItems > 0)) {
      return true;
    }
  }
  return false;
}

// GLFW reports failures only through this callback, which carries no user pointer.
std::string& last_glfw_error() {
  static std::string text;
  return text;
}

void record_glfw_error(int /*code*/, const char* description) {
  last_glfw_error() = description != nullptr ? description : "unknown window-system error";
}

base::Error glfw_failure(std::string_view fallback) {
  std::string text = last_glfw_error();
  if (text.empty()) text = std::string(fallback);
  return base::Error(std::move(text));
}

// glTexSubImage2D, which the renderer's loader leaves out.
using SubImage = void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                          const void*);

class GlTextures final : public TextureLoader {
 public:
  ~GlTextures() override {
    for (const auto& [texture, size] : sizes_) glDeleteTextures(1, &texture);
  }
  ImTextureID load(std::string_view /*name*/, const RgbaImage& image) override {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    sizes_[texture] = {image.width, image.height};
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
  }
  ImTextureID update(ImTextureID id, const RgbaImage& image) override {
    const auto texture = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
    auto size = sizes_.find(texture);
    if (texture == 0 || size == sizes_.end()) return load("", image);
    if (sub_image_ == nullptr) {
      sub_image_ = reinterpret_cast<SubImage>(glfwGetProcAddress("glTexSubImage2D"));
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (sub_image_ != nullptr && size->second == std::pair(image.width, image.height)) {
      sub_image_(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, image.pixels.data());
      size->second = {image.width, image.height};
    }
    return id;
  }

 private:
  std::map<GLuint, std::pair<int, int>> sizes_;  // every texture made, and its picture's size
  SubImage sub_image_ = nullptr;
};

// A rebuilt font atlas goes to the GPU a strip of rows a frame into a texture of its own, and
// replaces the drawn one only when whole: uploading a large atlas at once would stall a frame
// for tens of milliseconds.
class AtlasUpload {
 public:
  // With the window's GL context current: the renderer's loader leaves this one out.
  AtlasUpload() : sub_image_(reinterpret_cast<SubImage>(glfwGetProcAddress("glTexSubImage2D"))) {}
  ~AtlasUpload() {
    if (next_ != 0) glDeleteTextures(1, &next_);
    if (live_ != 0) glDeleteTextures(1, &live_);
  }
  // One strip of the staged atlas, if any; true when the atlas was swapped in.
  bool step(FontAtlas& fonts) {
    const std::optional<FontAtlas::Pixels> pixels = fonts.staged();
    if (!pixels || pixels->rgba == nullptr) return false;
    if (sub_image_ == nullptr) {
      // Not to be had: the whole texture in one go.
      row_ = pixels->height;
    } else if (next_ == 0) {
      glGenTextures(1, &next_);
      glBindTexture(GL_TEXTURE_2D, next_);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels->width, pixels->height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, nullptr);
      row_ = 0;
    }
    // About 1 MiB a frame.
    const int rows = std::max(1, (1 << 20) / std::max(1, pixels->width * 4));
    const int count = std::min(rows, pixels->height - row_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (sub_image_ == nullptr) {
      glGenTextures(1, &next_);
      glBindTexture(GL_TEXTURE_2D, next_);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels->width, pixels->height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, pixels->rgba);
    } else {
      glBindTexture(GL_TEXTURE_2D, next_);
      sub_image_(GL_TEXTURE_2D, 0, 0, row_, pixels->width, count, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels->rgba +
                     static_cast<std::size_t>(row_) * static_cast<std::size_t>(pixels->width) * 4);
      row_ += count;
      if (row_ < pixels->height) return false;
    }
    // The renderer's own texture of the first atlas goes with the first swap.
    if (live_ == 0) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
    } else {
      glDeleteTextures(1, &live_);
    }
    live_ = std::exchange(next_, 0);
    fonts.take_staged();
    ImGui::GetIO().Fonts->SetTexID(
        reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(live_)));
    return true;
  }
  bool busy(const FontAtlas& fonts) const { return fonts.staged().has_value(); }

 private:
  SubImage sub_image_;
  GLuint next_ = 0;
  GLuint live_ = 0;
  int row_ = 0;
};

class NativeFrame final : public Frame {
 public:
  NativeFrame(bool close_requested, std::optional<RgbaImage> screenshot)
      : close_requested_(close_requested), screenshot_(std::move(screenshot)) {}

  Clock::time_point now() const override { return now_; }
  bool close_requested() const override { return close_requested_; }
  void cancel_close() override { cancelled_ = true; }
  void close() override { close_ = true; }
  void request_repaint_after(std::chrono::milliseconds delay) override {
    repaint_after_ = std::min(repaint_after_, delay);
  }
  void request_screenshot() override { screenshot_wanted_ = true; }
  std::optional<RgbaImage> take_screenshot() override { return std::exchange(screenshot_, {}); }

  bool closes() const { return close_ || (close_requested_ && !cancelled_); }
  bool cancelled() const { return cancelled_; }
  bool screenshot_wanted() const { return screenshot_wanted_; }
  std::chrono::milliseconds repaint_after() const { return repaint_after_; }

 private:
  Clock::time_point now_ = Clock::now();
  bool close_requested_;
  bool cancelled_ = false;
  bool close_ = false;
  bool screenshot_wanted_ = false;
  std::chrono::milliseconds repaint_after_{30000};
  std::optional<RgbaImage> screenshot_;
};

// The drawn back buffer, rows turned top to bottom.
RgbaImage read_back_buffer(int width, int height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  auto row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  image.pixels.resize(bottom_up.size());
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * row,
                bottom_up.data() + static_cast<std::size_t>(height - 1 - y) * row, row);
  }
  return image;
}

// Mesa's DRI driver keeps what it allocates in its own globals, and closing the display at
// glfwTerminate unloads the driver with them, after which LeakSanitizer reports all of it as
// leaked. Another reference to each driver module keeps it mapped until the process ends.
void keep_gl_drivers_loaded() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        std::string_view name = info->dlpi_name == nullptr ? "" : info->dlpi_name;
        if (name.find("/dri/") != std::string_view::npos && name.ends_with("_dri.so")) {
          static_cast<std::vector<std::string>*>(found)->emplace_back(name);
        }
        return 0;
      },
      &drivers);
  for (const std::string& driver : drivers) (void)dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// Everything the loop set up, torn down in reverse on every path out.
// Pasted text may hold characters the atlas lacks: the backend's clipboard reader, wrapped so
// that they join it before the next frame.
struct ClipboardFonts {
  const char* (*read)(void*) = nullptr;
  void* window = nullptr;
  FontAtlas* fonts = nullptr;

  static const char* get(void* self) {
    auto* clipboard = static_cast<ClipboardFonts*>(self);
    const char* text = clipboard->read(clipboard->window);
    if (text != nullptr) clipboard->fonts->want(std::string_view(text));
    return text;
  }
};

struct Session {
  GLFWwindow* window = nullptr;
  bool glfw = false;
  bool imgui = false;
  bool platform_backend = false;
  bool renderer_backend = false;
  std::shared_ptr<Waker> waker;
  // Member, so that it goes after the ImGui context whose atlas reads its font files.
  std::unique_ptr<FontAtlas> fonts;
  ClipboardFonts clipboard;

  ~Session() {
    if (waker) waker->disarm();
    if (renderer_backend) ImGui_ImplOpenGL3_Shutdown();
    if (platform_backend) ImGui_ImplGlfw_Shutdown();
    if (imgui) ImGui::DestroyContext();
    if (window != nullptr) glfwDestroyWindow(window);
    if (glfw) glfwTerminate();
  }
};

}  // namespace

base::Status run_event_loop(const WindowSettings& settings, const ClientFactory& create) {
  TP_TRY_STATUS(load_glfw());
  last_glfw_error().clear();
  glfwSetErrorCallback(record_glfw_error);
  InputQueue input;  // outlives the window whose callbacks reach it
  Session session;
  if (glfwInit() == GLFW_FALSE) return glfw_failure("the window system could not be initialised");
  session.glfw = true;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  session.window =
      glfwCreateWindow(settings.width, settings.height, settings.title.c_str(), nullptr, nullptr);
  if (session.window == nullptr) return glfw_failure("the window could not be created");
  glfwMakeContextCurrent(session.window);
  glfwSwapInterval(1);
  keep_gl_drivers_loaded();

  float scale_x = 1.0f;
  float scale_y = 1.0f;
  glfwGetWindowContentScale(session.window, &scale_x, &scale_y);
  float scale = std::max(1.0f, std::max(scale_x, scale_y));
  glfwSetWindowSizeLimits(session.window,
                          static_cast<int>(static_cast<float>(settings.min_width) * scale),
                          static_cast<int>(static_cast<float>(settings.min_height) * scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (settings.icon != nullptr) {
    GLFWimage icon{settings.icon->width, settings.icon->height,
                   const_cast<unsigned char*>(settings.icon->pixels.data())};
    glfwSetWindowIcon(session.window, 1, &icon);
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  session.imgui = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the layout is kept between runs
  io.LogFilename = nullptr;
  session.waker = std::make_shared<Waker>([] { glfwPostEmptyEvent(); });
  // A build on the font worker wakes the loop when it is done, to be taken in.
  session.fonts =
      std::make_unique<FontAtlas>(io, scale, [waker = session.waker] { waker->wake(); });
  const Fonts& fonts = session.fonts->fonts();
  if (!ImGui_ImplGlfw_InitForOpenGL(session.window, false)) {
    return base::Error("the window backend could not start");
  }
  input.attach(session.window);
  session.platform_backend = true;
  session.clipboard = {io.GetClipboardTextFn, io.ClipboardUserData, session.fonts.get()};
  if (session.clipboard.read != nullptr) {
    io.GetClipboardTextFn = &ClipboardFonts::get;
    io.ClipboardUserData = &session.clipboard;
  }
  if (!ImGui_ImplOpenGL3_Init("#version 330")) {
    return base::Error("OpenGL 3.3 is not available");
  }
  session.renderer_backend = true;
  // Now rather than at the first frame, so that a rebuilt atlas replaces the only texture.
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return base::Error("OpenGL 3.3 is not available");

  session.fonts->stage_builds();
  auto upload = std::make_unique<AtlasUpload>();
  GlTextures textures;
  std::unique_ptr<FrameClient> client =
      create(CreationContext{textures, session.waker, fonts, scale});

  std::optional<RgbaImage> screenshot;
  double deadline = glfwGetTime();
  int settle_frames = 2;  // ImGui lays out new windows over a frame or two before they show
  for (;;) {
    if (input.pending() && !input.held()) {
      // The rest of the last batch, a portion a frame.
    } else if (settle_frames > 0) {
      glfwPollEvents();
      --settle_frames;
    } else {
      glfwWaitEventsTimeout(std::max(0.0, deadline - glfwGetTime()));
      // One more frame after every wake lets hover and release states settle.
      settle_frames = 1;
    }
    // The atlas the worker built for what earlier frames asked replaces ImGui's here, between
    // two frames; input whose text it lacks waits for it.
    if (session.fonts->update()) {
      // Built here after all (no thread to be had): uploaded at once.
      upload.reset();
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
      upload = std::make_unique<AtlasUpload>();
    }
    upload->step(*session.fonts);
    input.feed(session.window, *session.fonts);
    NativeFrame frame(glfwWindowShouldClose(session.window) != 0, std::move(screenshot));
    screenshot.reset();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    input.place_pointer();
    ImGui::NewFrame();
    client->update(frame);
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(session.window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(28.0f / 255.0f, 29.0f / 255.0f, 32.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (frame.screenshot_wanted()) {
      screenshot = read_back_buffer(width, height);
      settle_frames = std::max(settle_frames, 1);
    }
    glfwSwapBuffers(session.window);
    // A window that settles, or characters the frame asked the atlas for, draw one more; a
    // build under way wakes the loop itself.
    if (settling() || session.fonts->waiting() || upload->busy(*session.fonts)) {
      settle_frames = std::max(settle_frames, 1);
    }
    if (frame.closes()) break;
    if (frame.cancelled()) glfwSetWindowShouldClose(session.window, GLFW_FALSE);
    deadline = glfwGetTime() + std::chrono::duration<double>(frame.repaint_after()).count();
  }
  client.reset();
  upload.reset();
  return {};
}

}  // namespace tallyport::gui::window
