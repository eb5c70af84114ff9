// The keyboard focus over lists and controls drawn straight into a bare ImGui context, without
// the App: which lists count as drawn in part, how Down reads a row taller than the view, and
// where the focus goes from a control that its own action disables and pushes out of view.

#include "gui/focus/long_list.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/focus/keyboard_focus.h"
#include "gui/focus/keys.h"
#include "gui/headless.h"

namespace tallyport::gui {
namespace {

// The headless harness's ImGui context, with no App in it, and the keyboard focus attached.
class BareFocus : public ::testing::Test {
 protected:
  BareFocus() { ImGui::GetIO().DisplaySize = ImVec2(600.0f, 400.0f); }

  // One frame whose window holds what `draw` draws.
  void frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    focus_.begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(600.0f, 400.0f));
    ImGui::Begin("##bare", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    focus_.end_frame();
    ImGui::Render();
  }
  // A key held for one frame, and the frames in which what it did is drawn.
  void press(int key, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    frame(draw);
    io.KeysDown[key] = false;
    frame(draw);
    frame(draw);
  }
  KeyboardFocus& focus() { return focus_; }

 private:
  testing::Harness context_;
  KeyboardFocus focus_;
};

void button_rows(const char* name, std::size_t rows, std::size_t drawn) {
  TabGroup group(name, rows);
  for (std::size_t i = 0; i < drawn; ++i) {
    group.row(i);
    ImGui::PushID(static_cast<int>(i));
    ImGui::Button("Open");
    ImGui::PopID();
  }
}

TEST_F(BareFocus, AListToldItsRowsThatDrawsOnlySomeIsNamedUnlessItIsALongList) {
  frame([] {
    button_rows("##some_rows", 10, 3);
    button_rows("##every_row", 3, 3);
    LongList long_list("##rows_in_view", 10);
    long_list.draw(0, 3, [](std::size_t i) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::Button("Open");
      ImGui::PopID();
    });
  });
  EXPECT_EQ(focus().lists_drawn_in_part(), std::vector<std::string>{"##some_rows"});
}

// A list whose second row is far taller than the view (a long message): Down reads it through
// a few lines at a time, the focus kept on its control, until its end stands at the view's
// foot, never past it; the next Down moves on to the row after it. The row is of two heights,
// half a Down's step apart, so that in one of them the last step within it is cut short.
TEST_F(BareFocus, DownReadsARowTallerThanTheViewAFewLinesAtATimeToItsEnd) {
  constexpr std::size_t kRows = 8;
  constexpr std::size_t kTall = 1;
  for (const float half_steps : {0.0f, 1.0f}) {
    SCOPED_TRACE(half_steps);
    std::vector<ImGuiID> opens(kRows);
    float line = 0.0f;
    float tall_bottom = 0.0f;  // where the tall row ends, on screen
    float view_bottom = 0.0f;
    float scroll = 0.0f;
    const auto draw = [&] {
      line = ImGui::GetTextLineHeightWithSpacing();
      LongList list("##cards", kRows);
      list.draw([](std::size_t) { return false; },
                [&](std::size_t row) {
                  ImGui::PushID(static_cast<int>(row));
                  ImGui::Button("Open");
                  opens[row] = ImGui::GetItemID();
                  if (row == kTall) ImGui::Dummy(ImVec2(10.0f, 1000.0f + half_steps * 1.5f * line));
                  ImGui::PopID();
                  if (row == kTall) tall_bottom = ImGui::GetCursorScreenPos().y;
                });
      view_bottom = ImGui::GetCurrentWindow()->InnerClipRect.Max.y;
      scroll = ImGui::GetScrollY();
    };
    frame(draw);
    focus().focus_control(opens[kTall]);
    frame(draw);
    frame(draw);
    ASSERT_EQ(focus().focused(), opens[kTall]);
    ASSERT_GT(tall_bottom, view_bottom + 10.0f * line);
    int downs = 0;
    float gap = 0.0f;  // how far the row's end lay below the view after the last Down within it
    for (; downs < 100; ++downs) {
      const float before = scroll;
      press(keys::kDown, draw);
      if (focus().focused() != opens[kTall]) break;
      gap = tall_bottom - view_bottom;
      EXPECT_GT(scroll, before) << "Down " << downs;
      EXPECT_LE(scroll - before, 3.0f * line + 0.5f)
          << "Down " << downs << ": a few lines, no page";
      EXPECT_GE(gap, -0.5f) << "Down " << downs << ": past the row's end";
    }
    EXPECT_GT(downs, 5);
    EXPECT_NEAR(gap, 0.0f, 0.5f) << "the row's end at the view's foot";
    EXPECT_EQ(focus().focused(), opens[kTall + 1]);
  }
}

// A list of events in a scrolled region and its "Load more events" below them, which the
// request it makes disables; the answer brings more events, pushing the button out of view.
struct AuditEvents {
  std::size_t count = 3;
  bool loading = false;
  std::vector<ImGuiID> details;  // each event's button, as last drawn
  ImGuiID load = 0;
  ImGuiID next = 0;

  void draw() {
    ImGui::BeginChild("##events", ImVec2(0.0f, 200.0f));
    details.clear();
    for (std::size_t i = 0; i < count; ++i) {
      ImGui::PushID(static_cast<int>(i));
      ImGui::Button("Details");
      details.push_back(ImGui::GetItemID());
      ImGui::PopID();
    }
    ImGui::BeginDisabled(loading);
    ImGui::Button("Load more events");
    load = ImGui::GetItemID();
    ImGui::EndDisabled();
    ImGui::EndChild();
    ImGui::Button("Next");
    next = ImGui::GetItemID();
  }
};

TEST_F(BareFocus, AFocusedControlItsActionDisablesAndPushesOutOfViewHandsTheFocusOn) {
  struct LoadCase {
    const char* name;
    bool wheel;  // the member scrolls with the mouse as the answer comes
    std::size_t brought;
    bool on_first_new;  // else the focus stays on the button
  };
  const LoadCase cases[] = {
      {"the rows it brought: the first of them", false, 20, true},
      {"scrolled away by the member: the focus stays", true, 20, false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    AuditEvents events;
    frame([&] { events.draw(); });
    focus().focus_control(events.load);
    frame([&] { events.draw(); });
    frame([&] { events.draw(); });
    ASSERT_EQ(focus().focused(), events.load);
    // The request: disabled in view, the focus kept on it.
    events.loading = true;
    frame([&] { events.draw(); });
    ASSERT_EQ(focus().focused(), events.load);
    // The answer: more events above it, and nothing more to load.
    events.count += c.brought;
    if (c.wheel) ImGui::GetIO().MouseWheel = -1.0f;
    frame([&] { events.draw(); });
    ImGui::GetIO().MouseWheel = 0.0f;
    frame([&] { events.draw(); });
    EXPECT_EQ(focus().focused(), c.on_first_new ? events.details[3] : events.load);
  }
}

}  // namespace
}  // namespace tallyport::gui
