/*
 * Runs the App one ImGui frame at a time with no window or renderer behind it, and answers
 * questions about what was drawn. Keys and clicks are queued first, pressed at the start of the
 * next frame() and released at its end. The probe records the drawn items, and the lookups by
 * label, focus or tab order read from it, so they need a frame to have run. start() must come
 * before frame(), which uses the App unconditionally; the ImGui context alone is ready once the
 * harness is constructed.
 */
#include "gui/headless.h"

#include <imgui_internal.h>

#include <algorithm>

#include "gui/focus/keyboard_focus.h"

namespace tallyport::gui::testing {

namespace {

const RgbaImage& tiny_icon() {
  static const RgbaImage icon{1, 1, {255, 255, 255, 255}};
  return icon;
}

}  // namespace

Harness::Harness() {
  context_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // With no ini file, window positions and sizes cannot carry over from one run to the next.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(1360.0f, 840.0f);
  io.DeltaTime = 0.016f;
  keys::map_imgui_keys(io);
  atlas = std::make_unique<FontAtlas>(io, 1.0f);
  fonts = atlas->fonts();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Asking for the pixels builds the atlas, which ImGui::NewFrame() requires; the pixels
  // themselves go unused.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
  probe.attach();
}

Harness::~Harness() {
  // The App goes first, while the ImGui context and the probe are still there for its destructor.
  app_.reset();
  probe.detach();
  ImGui::DestroyContext(context_);
}

App& Harness::start(AppOptions options) {
  app_ = std::make_unique<App>(CreationContext{textures, waker, fonts, 1.0f}, tiny_icon(),
                               std::move(options));
  return *app_;
}

HeadlessFrame& Harness::frame() {
  ImGuiIO& io = ImGui::GetIO();
  if (pending_key_) {
    io.KeyCtrl = pending_key_->ctrl;
    // Shift is touched only when the key asks for it, so a Shift the test holds down itself lasts
    // across frames; Ctrl is overwritten by each queued key.
    if (pending_key_->shift) io.KeyShift = true;
    io.KeysDown[pending_key_->code] = true;
  }
  if (pending_click_) {
    io.MousePos = *pending_click_;
    io.MouseDown[0] = true;
  }
  // Typed characters are still in ImGui's queue here, so their glyphs can join the atlas before
  // the frame that draws them. The rebuild has to precede NewFrame(), as ImGui locks the atlas
  // during a frame.
  for (ImWchar c : io.InputQueueCharacters) atlas->want(static_cast<char32_t>(c));
  if (!atlas_stalled && atlas->rebuild()) {
    ++atlas_builds;
    fonts = atlas->fonts();
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
  }
  clock_ += std::chrono::milliseconds(16);
  // What the test put into `next` serves one frame. The returned reference is to `last_`, which
  // the following frame() overwrites.
  last_ = std::move(next);
  next = HeadlessFrame{};
  last_.time = clock_;
  ImGui::NewFrame();
  app_->update(last_);
  ImGui::Render();
  probe.end_frame();
  if (const KeyboardFocus* keyboard = KeyboardFocus::current()) {
    for (const std::string& list : keyboard->lists_drawn_in_part()) {
      if (std::find(lists_drawn_in_part.begin(), lists_drawn_in_part.end(), list) ==
          lists_drawn_in_part.end()) {
        lists_drawn_in_part.push_back(list);
      }
    }
  }
  if (pending_key_) {
    io.KeysDown[pending_key_->code] = false;
    io.KeyCtrl = false;
    if (pending_key_->shift) io.KeyShift = false;
    pending_key_.reset();
  }
  if (pending_click_) {
    io.MouseDown[0] = false;
    pending_click_.reset();
  }
  return last_;
}

void Harness::frames(int count) {
  for (int i = 0; i < count; ++i) frame();
}

// The copy supplies the terminating null that a string_view need not have.
void Harness::type(std::string_view utf8) {
  ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
}

// One key is held at a time: a second call before frame() replaces the first.
void Harness::key(int pressed, bool ctrl, bool shift) {
  pending_key_ = PendingKey{pressed, ctrl, shift};
}

void Harness::click(ImVec2 at) { pending_click_ = at; }

ImGuiID Harness::focused() const {
  // A text field being edited takes precedence over the navigation focus; 0 means neither exists.
  const ImGuiContext& g = *GImGui;
  return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID ? g.ActiveId : g.NavId;
}

bool Harness::focus_drawn() const { return !GImGui->NavDisableHighlight; }

std::optional<ProbedItem> Harness::focused_item() const {
  const ImGuiID id = focused();
  for (const ProbedItem& item : probe.items()) {
    if (id != 0 && item.id == id) return item;
  }
  return std::nullopt;
}

// Checks the vertical extent only, with a pixel of tolerance: in a clip from 100 to 300, an item
// from 99.5 to 120 is in view.
bool Harness::in_view(const ProbedItem& item) {
  const ImGuiWindow* window = ImGui::FindWindowByName(item.window.c_str());
  return window != nullptr && item.min.y >= window->InnerClipRect.Min.y - 1.0f &&
         item.max.y <= window->InnerClipRect.Max.y + 1.0f;
}

std::size_t Harness::shown(std::string_view label, std::string_view window) const {
  return static_cast<std::size_t>(std::ranges::count_if(probe.items(), [&](const ProbedItem& item) {
    return (item.label == label || item.shown() == label) &&
           item.window.find(window) != std::string::npos && in_view(item);
  }));
}

// Each step holds a key, whether Ctrl is down, and the row expected after it, starting from row 0.
// With 100 rows and a page of 10 the rows run 10, 20, 99, 99, 89, 0, 0, 99, 98, 0, 1. Nothing is
// clamped here, so `rows` must exceed twice `page`.
std::vector<ListKey> table_walk(std::size_t rows, std::size_t page) {
  const std::size_t last = rows - 1;
  return {
      {keys::kPageDown, false, page},
      {keys::kPageDown, false, 2 * page},
      {keys::kEnd, false, last},
      {keys::kDown, false, last},
      {keys::kPageUp, false, last - page},
      {keys::kHome, false, 0},
      {keys::kUp, false, 0},
      {keys::kEnd, true, last},
      {keys::kUp, false, last - 1},
      {keys::kHome, true, 0},
      {keys::kDown, false, 1},
  };
}

void Harness::press(int code, bool ctrl) {
  key(code, ctrl);
  frames(3);
}

std::vector<ProbedItem> Harness::ring() const {
  // ImGui names a child window after its parent, followed by a slash, so the part before the first
  // slash is the root window.
  const auto root_of = [](const ProbedItem& item) {
    return item.window.substr(0, item.window.find('/'));
  };
  std::vector<std::pair<ImVec2, std::string>> roots;
  for (const ProbedItem& item : probe.items()) {
    const std::string root = root_of(item);
    const ImGuiWindow* window = ImGui::FindWindowByName(root.c_str());
    if (window == nullptr || (window->Flags & ImGuiWindowFlags_Popup) != 0) continue;
    if (std::ranges::none_of(roots, [&](const auto& known) { return known.second == root; })) {
      roots.emplace_back(window->Pos, root);
    }
  }
  // Roots go from top to bottom, then left to right; within a root, items keep the probe's order.
  std::ranges::stable_sort(roots, [](const auto& a, const auto& b) {
    return a.first.y != b.first.y ? a.first.y < b.first.y : a.first.x < b.first.x;
  });
  std::vector<ProbedItem> order;
  for (const auto& [pos, root] : roots) {
    for (const ProbedItem& item : probe.items()) {
      if (!item.disabled && root_of(item) == root) order.push_back(item);
    }
  }
  return order;
}

void Harness::tab(bool back) {
  // The second frame sees the key up, so another tab() counts as a fresh press.
  key(keys::kTab, false, back);
  frames(2);
}

bool Harness::click_item(std::string_view label, std::optional<std::string_view> window) {
  // The position is looked up once, so the click lands there even if the hover frame moves the
  // item. When nothing matches, no frame is run.
  std::optional<ProbedItem> found = probe.find(label, window);
  if (!found) return false;
  // The pointer comes to rest over the item before it presses, as a hand's does.
  ImGui::GetIO().MousePos = found->centre();
  frame();
  click(found->centre());
  frame();
  // The press ends with the release over the item.
  ImGui::GetIO().MousePos = found->centre();
  frame();
  // Pop-ups and windows opened by the click lay their items out from the next frame on.
  frame();
  return true;
}

}  // namespace tallyport::gui::testing
