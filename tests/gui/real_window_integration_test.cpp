// The desktop's own window under Xvfb, driven the way a script or a quick hand drives it:
// xdotool sends each key tap and click as a press and a release that reach the window in one
// batch. The places to click come from the same App laid out by the headless harness (same
// faces, theme and window size).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <fstream>

#include "base/process.h"
#include "gui/app_fixture.h"
#include "gui/workbench/indicator_rows.h"
#include "service/data_directory.h"
#include "service/review_service.h"
#include "support/test_executor.h"

namespace tallyport::gui {
namespace {

const std::string kWindowTallyport = TALLYPORT_BINARY_DIR "/tallyport";

// The driver script gives the window a second between its inputs, so it runs alone: beside
// other tests on a loaded machine the window may not have drawn its menu in time.
class RealWindowSlowTest : public testing::AppTest {
 protected:
  // The centre of the labelled item as the harness draws it, as "x y" for xdotool.
  std::string place(std::string_view label, std::optional<std::string_view> window = {}) {
    std::optional<ProbedItem> item = harness_.item(label, window);
    EXPECT_TRUE(item.has_value()) << label;
    if (!item) return "0 0";
    return at(item->centre());
  }
  static std::string at(ImVec2 point) {
    return std::to_string(static_cast<int>(point.x)) + " " +
           std::to_string(static_cast<int>(point.y));
  }

  // Writes `evidence` and scans it into review.json with the real program.
  void scan(const std::string& evidence) {
    std::ofstream(path("evidence.txt")) << evidence;
    auto scanned =
        base::run_process(kWindowTallyport,
                          {"--data-dir", data_dir().string(), "scan", path("evidence.txt").string(),
                           "-o", path("review.json").string()},
                          {}, limits());
    ASSERT_OK(scanned);
    ASSERT_TRUE(scanned->succeeded());
  }

  // Opens review.json in the real window under Xvfb and runs the xdotool `steps` on it ($w is
  // the window); true when the program then ended by itself with success. zenity's stand-in
  // answers the save chooser with saved.json and records that it was asked.
  bool drive(const std::string& steps) {
    std::filesystem::create_directories(path("bin"));
    {
      std::ofstream script(path("bin") / "zenity");
      script << "#!/bin/sh\necho asked >> \"" << path("zenity.txt").string() << "\"\necho \""
             << path("saved.json").string() << "\"\n";
    }
    std::filesystem::permissions(path("bin") / "zenity", std::filesystem::perms::owner_all);
    {
      std::ofstream script(path("drive.sh"));
      script << "#!/bin/sh\nPATH=\"" << path("bin").string() << ":$PATH\"\n"
             << kWindowTallyport << " --data-dir \"" << data_dir().string() << "\" gui --review \""
             << path("review.json").string() << "\" 2>\"" << path("gui.err").string()
             << "\" &\npid=$!\n"
             << "w=$(xdotool search --sync --name '^Tallyport$' | head -n 1)\n"
             << "sleep 1\nxdotool windowfocus --sync \"$w\"\n"
             << steps
             << "for i in $(seq 150); do kill -0 $pid 2>/dev/null || { wait $pid; exit $?; }; "
                "sleep 0.2; done\nkill $pid\nexit 3\n";
    }
    std::filesystem::permissions(path("drive.sh"), std::filesystem::perms::owner_all);
    auto outcome = base::run_process(
        "xvfb-run", {"-a", "-s", "-screen 0 1600x1000x24", path("drive.sh").string()}, {},
        limits());
    EXPECT_OK(outcome);
    const bool ended = outcome && outcome->succeeded();
    if (!ended && outcome) {
      ADD_FAILURE() << "the script ended with " << outcome->code << "; the program wrote:\n"
                    << testing::read_file(path("gui.err"));
    }
    return ended;
  }

  // A click at `where` in the window, then a pause for it to draw.
  static std::string click_at(const std::string& where) {
    return "xdotool mousemove --window \"$w\" " + where + " click 1\nsleep 1\n";
  }
  static std::string key(const std::string& keys) {
    return "xdotool key --window \"$w\" " + keys + "\nsleep 1\n";
  }
  // Ctrl+S, then a wait until the saved file is there.
  std::string save() {
    return "xdotool key --window \"$w\" ctrl+s\nfor i in $(seq 300); do [ -s \"" +
           path("saved.json").string() + "\" ] && break; sleep 0.2; done\nsleep 1\n";
  }
  // File, then Exit, until the program has ended: Exit is disabled while the work of a save
  // goes on, which for a large review in an instrumented build takes seconds. A click on the
  // disabled entry leaves the menu open, and the next click on File closes it.
  static std::string exit_by_menu(const std::string& file_menu, const std::string& exit_entry) {
    return "for i in $(seq 40); do kill -0 $pid 2>/dev/null || break\n"
           "xdotool mousemove --window \"$w\" " +
           file_menu + " click 1\nsleep 1\nxdotool mousemove --window \"$w\" " + exit_entry +
           " click 1\nsleep 1\ndone\n";
  }

  // The values of the saved review's indicators decided `state`.
  std::set<std::string> saved_with(model::DecisionState state) {
    auto saved =
        service::read_review_document(path("saved.json"), tallyport::testing::test_executor());
    EXPECT_OK(saved);
    std::set<std::string> values;
    if (!saved) return values;
    for (const model::Indicator& indicator : saved->indicators) {
      if (indicator.decision.state == state) values.insert(indicator.value);
    }
    return values;
  }

  // The value of the row shown at `position`.
  std::string value_at(App& app, std::size_t position) {
    return app.for_testing()
        .work.review->indicators[app.for_testing().workbench_state.rows.visible()[position]]
        .value;
  }

  static base::WaitLimits limits() {
    base::WaitLimits limits;
    limits.deadline = std::chrono::seconds(150);
    return limits;
  }
};

TEST_F(RealWindowSlowTest, AKeyTapAndTwoQuickClicksActAtOnceIntegration) {
  scan("beacon to 198.51.100.23\n");
  start(testing::analysed("Quick taps", "beacon to 198.51.100.23\n"));
  harness_.frames(3);
  const std::string file_menu = place("File");
  ASSERT_TRUE(harness_.click_item("File"));
  const std::string exit_entry = place("Exit", "##Popup");
  harness_.stop();

  // Ctrl+S, then File and Exit: each a single xdotool command, and nothing else moves the
  // window on; Exit closes it only if the File menu opened at once.
  EXPECT_TRUE(drive(save() + click_at(file_menu) + "xdotool mousemove --window \"$w\" " +
                    exit_entry + " click 1\n"));
  EXPECT_EQ(testing::read_file(path("zenity.txt")), "asked\n");
  EXPECT_TRUE(std::filesystem::exists(path("saved.json")));
}

// One window walks the view tabs, the unsaved-changes dialog and the type filter; what each
// step did is read back from the review it saves at the end.
TEST_F(RealWindowSlowTest, TheReviewTabTheDialogBackdropAndAFilterAnswerRealClicksIntegration) {
  std::string evidence;
  for (int i = 1; i <= 16; ++i) evidence += "seen 198.51.100." + std::to_string(i) + "\n";
  evidence += "login.evil.example cdn.bad.example drop.bad.example and mail.bad.example\n";
  scan(evidence);
  App& app = start(testing::analysed("Twenty", evidence));
  ASSERT_EQ(app.for_testing().work.review->indicators.size(), 20u);
  harness_.frames(3);
  const std::string first = value_at(app, 0);
  const std::string second = value_at(app, 1);
  const std::string file_menu = place("File");
  const std::string exclude = place("Exclude", "##inspector");
  const std::string profiles = place("Profiles", "##top_panel");
  // The type filter's combo, which tells no label, stands just right of the search field.
  const std::optional<ProbedItem> search = harness_.item("##search");
  ASSERT_TRUE(search.has_value());
  const ImVec2 type_filter(search->max.x + ImGui::GetStyle().ItemSpacing.x + 46.0f,
                           search->centre().y);
  ASSERT_TRUE(harness_.click_item("Profiles", "##top_panel"));
  ASSERT_EQ(app.for_testing().shell.view, ViewId::profiles);
  std::optional<ProbedItem> tab;
  for (const ProbedItem& item : harness_.probe.items()) {
    if (item.window == "##top_panel" && item.shown() == "Review") tab = item;
  }
  ASSERT_TRUE(tab.has_value());
  harness_.click(tab->centre());
  harness_.frames(3);
  ASSERT_TRUE(harness_.click_item("File"));
  const std::string new_review = place("New review", "##Popup");
  const std::string exit_entry = place("Exit", "##Popup");
  harness_.key(keys::kEscape);
  harness_.frames(2);
  harness_.click(type_filter);
  harness_.frames(3);
  // Its entries draw their own faces: "All types", then one for each kind in order.
  std::vector<ProbedItem> choices;
  for (const ProbedItem& item : harness_.probe.items()) {
    if (item.window.starts_with("##Combo") && item.label == "##choice") choices.push_back(item);
  }
  std::optional<ProbedItem> domain;
  const auto domain_entry = 1 + static_cast<std::size_t>(model::IndicatorKind::domain);
  if (choices.size() > domain_entry) domain = choices[domain_entry];
  ASSERT_TRUE(domain.has_value());
  harness_.click(domain->centre());
  harness_.frames(3);
  ASSERT_EQ(app.for_testing().workbench_state.rows.visible().size(), 4u);
  std::set<std::string> domains;
  for (std::size_t i = 0; i < 4; ++i) domains.insert(value_at(app, i));
  harness_.stop();

  const std::string steps =
      // E acts only in the Review view: the tab brought it back.
      click_at(profiles) + click_at(at(tab->centre())) + key("e") +
      // The second row is focused under the dialog; the click on its Exclude only cancels.
      key("Down") + click_at(file_menu) + click_at(new_review) + click_at(exclude) +
      // Under the domain filter Ctrl+A and E exclude the four rows it shows.
      click_at(at(type_filter)) + click_at(at(domain->centre())) + key("ctrl+a") + key("e") +
      // Saved, the review closes without a prompt: the dialog is gone.
      save() + exit_by_menu(file_menu, exit_entry);
  EXPECT_TRUE(drive(steps));
  std::set<std::string> expected = domains;
  expected.insert(first);
  EXPECT_EQ(saved_with(model::DecisionState::exclude), expected);
  EXPECT_FALSE(expected.contains(second));
}

// After a hundred Downs the real window has scrolled the focused row to where the headless
// window draws it: a click there finds that row, and E excludes it and nothing else.
TEST_F(RealWindowSlowTest, AHundredDownsScrollTheFocusedRowIntoTheRealWindowIntegration) {
  std::string evidence;
  for (int i = 0; i < 10000; ++i) evidence += fmt::format("10.{}.{}.{}\n", i / 256, i % 256, 1);
  scan(evidence);
  App& app = start(testing::analysed("Long", evidence));
  harness_.frames(3);
  ASSERT_EQ(app.for_testing().workbench_state.rows.visible().size(), 10000u);
  const std::string file_menu = place("File");
  ASSERT_TRUE(harness_.click_item("File"));
  const std::string exit_entry = place("Exit", "##Popup");
  harness_.key(keys::kEscape);
  harness_.frames(2);
  for (int i = 0; i < 100; ++i) {
    harness_.key(keys::kDown);
    harness_.frames(2);
  }
  ASSERT_EQ(app.for_testing().workbench_state.rows.display_position(
                app.for_testing().workbench_state.focused, app.for_testing().work.index),
            100u);
  const ImGuiWindow* area = nullptr;
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("##indicator_rows") != std::string_view::npos) {
      area = window;
    }
  }
  ASSERT_NE(area, nullptr);
  const ImVec2 row(area->InnerRect.GetCenter().x,
                   area->DC.CursorStartPos.y + 100.5f * kTableRowHeight);
  const std::string hundredth = value_at(app, 100);
  harness_.stop();

  EXPECT_TRUE(drive("xdotool key --window \"$w\" --delay 100 --repeat 100 Down\nsleep 2\n" +
                    click_at(at(row)) + key("e") + save() + exit_by_menu(file_menu, exit_entry)));
  EXPECT_EQ(saved_with(model::DecisionState::exclude), std::set<std::string>{hundredth});
}

}  // namespace
}  // namespace tallyport::gui
