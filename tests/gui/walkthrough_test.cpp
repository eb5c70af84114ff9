// The first-run walkthrough with its marker file, and the built-in example investigation.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui/app_fixture.h"
#include "gui/focus/keyboard_focus.h"

namespace tallyport::gui {
namespace {

using testing::read_file;

// Drives the first-run walkthrough through a headless App, pressing its buttons by label and
// reading the step and the marker file afterwards. It opens at step 0, from where one button leads
// to the local review at step 1 and another to the team path at steps 4, 5 and 6. Closing or
// pausing writes "paused:" and the step to the marker, and finishing writes "seen". A marker found
// at start keeps the walkthrough closed, and open() then takes up the paused step or begins at 0.
// A press needs a frame after it before the step is read.
class WalkthroughTest : public testing::AppTest {
 protected:
  std::filesystem::path marker() const { return data_dir() / kWalkthroughMarker; }
  void write_marker(std::string_view text) {
    // An ofstream does not create directories and would fail silently without this one. The stream
    // below is a temporary, so the text is flushed and closed by the end of its statement, before
    // an App can read it.
    std::filesystem::create_directories(data_dir());
    std::ofstream(marker()) << text;
  }
  // Clicks the close button in the walkthrough window's title bar.
  void click_close() {
    ImGuiWindow* window = ImGui::FindWindowByName("Tallyport walkthrough");
    // ASSERT returns from this helper alone; the calling test goes on and fails at its own checks
    // of the step and marker.
    ASSERT_NE(window, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float size = window->CalcFontSize();
    const ImRect bar = window->TitleBarRect();
    // Works out the centre of the button, a square of the font's size set in from the right edge
    // by the frame padding. With a padding of 4 and a size of 13, x is Max.x - 8 - 13 + 6.5 + 4 =
    // Max.x - 10.5, and y is Min.y + 10.5.
    ImVec2 at(bar.Max.x - style.FramePadding.x * 2.0f - size + size / 2.0f + style.FramePadding.x,
              bar.Min.y + style.FramePadding.y + size / 2.0f);
    harness_.click(at);
    harness_.frames(2);  // a button acts on the release
  }
};

TEST_F(WalkthroughTest, FinishingWritesSeenAndTheNextStartShowsNoWalkthrough) {
  {
    // This harness ends with the block, so the App started after it is a true second start that
    // knows of the first through the marker file alone.
    testing::Harness first;
    App& app = first.start(options());
    ASSERT_EQ(app.for_testing().walkthrough.step(), 0);
    first.frame();
    EXPECT_NE(ImGui::FindWindowByName("Tallyport walkthrough"), nullptr);
    app.for_testing().walkthrough.press("Review on this computer");
    first.frame();
    EXPECT_EQ(app.for_testing().walkthrough.step(), 1);
    // The step to resume at follows in memory as the user moves on, ahead of the marker file.
    EXPECT_EQ(app.for_testing().walkthrough.resume_step(), 1);
    EXPECT_FALSE(std::filesystem::exists(marker()));                // moving on writes nothing
    app.for_testing().walkthrough.press("Try this in the review");  // not a button of step 1
    first.frame();
    EXPECT_EQ(app.for_testing().walkthrough.step(), 1);

    // The team path switches the view as it goes.
    app.for_testing().walkthrough.press("Start over");
    first.frame();
    app.for_testing().walkthrough.press("Connect to my team");
    first.frame();
    app.for_testing().walkthrough.press("Open Team workspace");
    first.frame();
    EXPECT_EQ(app.for_testing().shell.view, View::team);
    EXPECT_EQ(app.for_testing().walkthrough.step(), 5);
    app.for_testing().walkthrough.press("Try this in Team");
    first.frame();
    ASSERT_EQ(app.for_testing().walkthrough.step(), 6);
    app.for_testing().walkthrough.press("Finish");
    first.frame();
    EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
    // Finishing clears the step to resume at as well, which is why a later open() begins again at
    // 0 instead of at step 6.
    EXPECT_EQ(app.for_testing().walkthrough.resume_step(), std::nullopt);
    EXPECT_EQ(read_file(marker()), "seen\n");
  }
  App& app = harness_.start(options());
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
  app.for_testing().walkthrough.open();
  EXPECT_EQ(app.for_testing().walkthrough.step(), 0);
}

TEST_F(WalkthroughTest, TheCloseButtonPausesAtTheStepAndHelpResumesThere) {
  App& app = harness_.start(options());
  app.for_testing().walkthrough.press("Connect to my team");
  harness_.frame();
  app.for_testing().walkthrough.press("Open Team workspace");
  harness_.frame();
  ASSERT_EQ(app.for_testing().walkthrough.step(), 5);
  // Two presses have led from step 0 by way of 4 to 5, so the marker must name 5 and not the first
  // step.
  click_close();
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
  EXPECT_EQ(read_file(marker()), "paused:5\n");
  app.for_testing().walkthrough.open();
  EXPECT_EQ(app.for_testing().walkthrough.step(), 5);

  // "Pause / resume later" keeps the step too.
  app.for_testing().walkthrough.press("Try this in Team");
  harness_.frame();
  app.for_testing().walkthrough.press("Pause / resume later");
  harness_.frame();
  // The later pause replaces the whole marker, so nothing of "paused:5" is left.
  EXPECT_EQ(read_file(marker()), "paused:6\n");
}

// Escape closes the walkthrough as its "×" does, pausing it at its step: on first start, where
// it has the keyboard at once, and when Help reopens it.
TEST_F(WalkthroughTest, EscapePausesTheWalkthroughAtItsStep) {
  App& app = harness_.start(options());
  // The frames let the walkthrough window appear and take the keyboard focus; Escape goes to
  // whatever has it.
  harness_.frames(2);
  ASSERT_EQ(app.for_testing().walkthrough.step(), 0);
  harness_.key(keys::kEscape);
  harness_.frames(2);
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
  // Pausing at the first step still writes a marker, which keeps the walkthrough from opening by
  // itself at the next start.
  EXPECT_EQ(read_file(marker()), "paused:0\n");

  app.for_testing().walkthrough.open();
  harness_.frames(2);
  app.for_testing().walkthrough.press("Connect to my team");
  harness_.frames(2);
  ASSERT_EQ(app.for_testing().walkthrough.step(), 4);
  harness_.key(keys::kEscape);
  harness_.frames(2);
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
  EXPECT_EQ(read_file(marker()), "paused:4\n");
  app.for_testing().walkthrough.open();
  EXPECT_EQ(app.for_testing().walkthrough.step(), 4);
}

// Escape on first start closes the walkthrough and the focus goes to the view under it at that
// frame's end, after its controls were drawn: the frame asks for the next at once, so that the
// focus frame shows without waiting for another event.
TEST_F(WalkthroughTest, EscapeOnFirstStartAsksForTheFrameThatDrawsTheFocus) {
  App& app = harness_.start(options());
  harness_.frames(2);
  const KeyboardFocus* keyboard = KeyboardFocus::current();
  ASSERT_NE(keyboard, nullptr);
  harness_.key(keys::kEscape);
  bool moved = false;
  // Looks through up to four frames for the one in which the focus changes, because the request
  // for a repaint has to come from that very frame.
  for (int i = 0; i < 4 && !moved; ++i) {
    const ImGuiID before = keyboard->focused();
    const testing::HeadlessFrame& frame = harness_.frame();
    // Zero means that no control has the focus, and an unchanged id that it has not moved yet;
    // neither is the frame looked for.
    if (keyboard->focused() == 0 || keyboard->focused() == before) continue;
    moved = true;
    // A delay of zero asks for the next frame at once. With a longer one the focus would stay
    // undrawn until the delay ran out or an event came.
    EXPECT_EQ(frame.repaint_after, std::chrono::milliseconds(0));
  }
  EXPECT_TRUE(moved) << "the focus went to the view";
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
}

// On first start, Tab from the walkthrough's buttons reaches its close button and goes round
// the walkthrough alone, never to the window under it; Ctrl+Tab goes there, to its first
// control, and back; Enter on the close button pauses it.
TEST_F(WalkthroughTest, TabGoesRoundTheWalkthroughCtrlTabLeavesItAndEnterOnCloseItPauses) {
  App& app = harness_.start(options());
  harness_.frames(2);
  ImGuiWindow* window = ImGui::FindWindowByName("Tallyport walkthrough");
  ASSERT_NE(window, nullptr);
  // Dear ImGui derives the id of a title bar's close button from this same string in the window's
  // id scope, so the ids can be compared.
  const ImGuiID close = window->GetID("#CLOSE");
  const ImGuiID file = harness_.item("File", "##top_panel")->id;
  KeyboardFocus* keyboard = KeyboardFocus::current();
  ASSERT_NE(keyboard, nullptr);
  // Into the walkthrough first, by Tab from nowhere or as it took the focus.
  for (int i = 0; i < 60 && GImGui->NavWindow != window; ++i) {
    harness_.key(keys::kTab);
    harness_.frames(2);
  }
  ASSERT_EQ(GImGui->NavWindow, window);
  bool closing = false;
  for (int i = 0; i < 30; ++i) {
    // The arguments after the key are Ctrl and Shift. Two Tabs forward are followed by one back,
    // so 30 presses make 20 steps forward and 10 back, testing the ring in both directions.
    harness_.key(keys::kTab, false, i % 3 == 2);
    harness_.frames(2);
    // Remembers a visit to the close button, since the focus has usually moved on by the end of
    // the loop.
    closing = closing || keyboard->focused() == close;
    ASSERT_EQ(GImGui->NavWindow, window) << "Tab left the walkthrough";
  }
  EXPECT_TRUE(closing) << "the close button is in the ring";
  harness_.key(keys::kTab, true);
  harness_.frames(2);
  EXPECT_EQ(keyboard->focused(), file) << "Ctrl+Tab goes to the window's first control";
  EXPECT_FALSE(GImGui->NavDisableHighlight) << "its focus is drawn";
  harness_.key(keys::kTab, true, true);
  harness_.frames(2);
  EXPECT_EQ(GImGui->NavWindow, window) << "Ctrl+Shift+Tab goes back into the walkthrough";
  // Coming back may land on another control of the walkthrough, so Tab goes on until the close
  // button has the focus.
  for (int i = 0; i < 60 && keyboard->focused() != close; ++i) {
    harness_.key(keys::kTab);
    harness_.frames(2);
  }
  ASSERT_EQ(keyboard->focused(), close);
  EXPECT_FALSE(GImGui->NavDisableHighlight) << "its focus is drawn";
  harness_.key(keys::kEnter);
  harness_.frames(2);
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
  EXPECT_EQ(read_file(marker()), "paused:0\n");
}

TEST_F(WalkthroughTest, AMarkerKeepsTheWalkthroughClosedAndNamesWhereHelpReopensIt) {
  // The number may carry a plus sign and needs no line break after it. Text that is no number, and
  // 9, which lies beyond the last step, 6, fall back to step 0, as "seen" does.
  const std::pair<std::string_view, int> cases[] = {
      {"paused:5\n", 5}, {"paused:+3", 3}, {"paused:abc", 0}, {"paused:9", 0}, {"seen\n", 0}};
  for (const auto& [text, reopened] : cases) {
    // Has to come before the start, since the App decides from the marker whether to open the
    // walkthrough. Opening the file for writing truncates it, so nothing of the previous case
    // remains.
    write_marker(text);
    testing::Harness window;
    App& app = window.start(options());
    EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt) << text;
    app.for_testing().walkthrough.open();
    EXPECT_EQ(app.for_testing().walkthrough.step(), reopened) << text;
  }
}

TEST_F(WalkthroughTest, StartOverFromTheLastStepShowsGetStartedWithoutWritingTheMarker) {
  write_marker("paused:6\n");
  App& app = harness_.start(options());
  app.for_testing().walkthrough.open();
  ASSERT_EQ(app.for_testing().walkthrough.step(), 6);
  app.for_testing().walkthrough.press("Start over");
  harness_.frame();
  EXPECT_EQ(app.for_testing().walkthrough.step(), 0);
  // Going back to step 0 does not touch the file; pausing or finishing does. A new start at this
  // point would therefore still resume at step 6.
  EXPECT_EQ(read_file(marker()), "paused:6\n");
}

TEST_F(WalkthroughTest, ThePracticeReportWaitsForUnsavedChangesAndThenLoadsTheExample) {
  std::filesystem::create_directories(data_dir());
  App& app = harness_.start(options(testing::analysed("Mine", "seen 203.0.113.7")));
  app.for_testing().walkthrough.open();
  app.for_testing().walkthrough.press("Review on this computer");
  harness_.frame();
  // The decision leaves the review with unsaved changes, which loading the practice report would
  // discard.
  app.for_testing().workbench.apply_decision(model::DecisionState::exclude);
  ASSERT_TRUE(app.for_testing().work.unsaved);
  app.for_testing().walkthrough.press("Load practice report and continue");
  harness_.frame();
  // The press is refused as a whole: the step stays, no analysis starts and the user's own review
  // is still shown.
  EXPECT_EQ(app.for_testing().walkthrough.step(), 1);
  EXPECT_FALSE(app.for_testing().work.analysis_running());
  EXPECT_EQ(app.for_testing().work.review->title, "Mine");

  // Queued before saving, because save_review takes its file name from the dialog's next answer.
  dialogs_->answers.push_back(path("mine.json"));
  ASSERT_TRUE(app.for_testing().workspace.save_review());
  app.for_testing().walkthrough.press("Load practice report and continue");
  // The analysis is already running when press returns, whereas the step moves on with the next
  // frame.
  EXPECT_TRUE(app.for_testing().work.analysis_running());
  harness_.frame();
  EXPECT_EQ(app.for_testing().walkthrough.step(), 2);
  // The example replaces the shown review when its analysis has finished, so nothing of it can be
  // checked earlier.
  settle();
  ASSERT_TRUE(app.for_testing().work.review.has_value());
  EXPECT_EQ(app.for_testing().work.review->title, "Example investigation");
  ASSERT_EQ(app.for_testing().work.review->sources.size(), 1u);
  EXPECT_EQ(app.for_testing().work.review->sources[0].name, "Example investigation notes");
  // Pins the length of the built-in text, as the line count below does; a change to the example
  // has to change both numbers.
  EXPECT_EQ(app.for_testing().work.review->sources[0].content.size(), 362u);
  EXPECT_EQ(std::count(kExampleReport.begin(), kExampleReport.end(), '\n'), 8);
  std::vector<std::string> values;
  for (const model::Indicator& indicator : app.for_testing().work.review->indicators) {
    values.push_back(indicator.value);
  }
  // Looks for one address, one mail address and one digest among the values found, in whatever
  // order; further indicators do not fail the test.
  for (const std::string_view expected :
       {"192.0.2.44", "helpdesk@example.com",
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}) {
    EXPECT_NE(std::find(values.begin(), values.end(), expected), values.end()) << expected;
  }
}

// Every step's buttons fit the window, and at step 2 it leaves the inspector's decision
// buttons, which that step points at, uncovered.
TEST_F(WalkthroughTest, EachStepFitsItsWindowAndStepTwoLeavesTheInspectorFree) {
  App& app = start(testing::analysed("Mine", "seen 203.0.113.7"));
  app.for_testing().walkthrough.open();
  harness_.frames(2);
  auto window_rect = [] {
    const ImGuiWindow* window = ImGui::FindWindowByName("Tallyport walkthrough");
    // A window that is not found gives an empty rectangle, which the comparisons with the button's
    // edges then report.
    return window != nullptr ? window->Rect() : ImRect();
  };
  auto overlaps = [](const ImRect& window, const ProbedItem& item) {
    return window.Overlaps(ImRect(item.min, item.max));
  };
  const std::vector<std::string> path = {
      "Review on this computer", "Try this in the review", "Start over",
      "Connect to my team",      "Open Team workspace",    "Try this in Team"};
  // Runs one round more than there are buttons, so that the step reached by the last press is
  // measured too; the break keeps path[i] within bounds in that round.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    SCOPED_TRACE(*app.for_testing().walkthrough.step());
    const ImRect window = window_rect();
    const std::optional<ProbedItem> pause = harness_.item("Pause / resume later");
    ASSERT_TRUE(pause);
    EXPECT_GE(pause->min.y, window.Min.y);
    EXPECT_LE(pause->max.y, window.Max.y);
    if (app.for_testing().walkthrough.step() == 2) {
      for (const char* decision : {"Keep", "Exclude"}) {
        const std::optional<ProbedItem> button = harness_.item(decision);
        ASSERT_TRUE(button) << decision;
        EXPECT_FALSE(overlaps(window, *button)) << decision;
      }
    }
    if (i == path.size()) break;
    app.for_testing().walkthrough.press(path[i]);
    // Gives the window time to take the size and place of the new step before it is measured.
    harness_.frames(3);
  }
  EXPECT_EQ(app.for_testing().walkthrough.step(), 6);
}

}  // namespace
}  // namespace tallyport::gui
