#include <gtest/gtest.h>

#include <fstream>

#include "base/temp_file.h"
#include "engine/analysis.h"
#include "gui/app.h"
#include "gui/app_fixture.h"
#include "gui/headless.h"
#include "gui/widgets.h"
#include "service/data_directory.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using testing::Harness;

using testing::analysed;

class AppShellTest : public testing::AppTest {
 protected:
  void write_marker(std::string_view text) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / kWalkthroughMarker) << text;
  }
};

TEST_F(AppShellTest, StartingWithAReviewFocusesItsFirstIndicatorAndSkipsTheWalkthrough) {
  model::Review review = analysed("Incident 42", "seen 203.0.113.7 then evil.example.com");
  review.indicators[0].decision.reason = "first reason";
  std::string first_id = review.indicators[0].id;
  App& app = harness_.start(options(std::move(review)));
  EXPECT_EQ(app.focused(), first_id);
  EXPECT_EQ(app.reason_text(), "first reason");
  EXPECT_EQ(app.import_title(), "Incident 42");
  EXPECT_EQ(app.walkthrough_step(), std::nullopt);
  EXPECT_EQ(app.index().pending, 2u);
  harness_.frames(3);
  EXPECT_EQ(app.status_counts(), "2 indicators  ·  0 kept  ·  0 excluded  ·  2 pending");
  EXPECT_EQ(app.work_title(), "Incident 42");
}

TEST_F(AppShellTest, FirstStartOpensTheWalkthroughAndAnyMarkerKeepsItClosed) {
  {
    Harness first;
    App& app = first.start(options());
    EXPECT_EQ(app.walkthrough_step(), 0);
    EXPECT_EQ(app.import_title(), "Untitled review");
    EXPECT_EQ(app.focused(), std::nullopt);
  }
  write_marker("anything at all");
  App& app = harness_.start(options());
  EXPECT_EQ(app.walkthrough_step(), std::nullopt);
  EXPECT_EQ(app.resume_step(), std::nullopt);
}

TEST_F(AppShellTest, ScreenshotModeNeverOpensTheWalkthrough) {
  App& app = harness_.start(options(std::nullopt, temp_.path() / "shot.png"));
  EXPECT_EQ(app.walkthrough_step(), std::nullopt);
}

TEST(WalkthroughMarkerTest, ResumeStepIsPausedWithANumberBelowSeven) {
  struct Case {
    std::string_view marker;
    std::optional<int> step;
  };
  const Case cases[] = {
      {"paused:3\n", 3},
      {"  paused:+6  ", 6},
      {"paused:0", 0},
      {"paused:7", std::nullopt},
      {"paused:-1", std::nullopt},
      {"paused:+", std::nullopt},
      {"paused:", std::nullopt},
      {"seen\n", std::nullopt},
      {"paused: 3", std::nullopt},
      {"paused:99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_resume_step(c.marker), c.step) << c.marker;
}

TEST_F(AppShellTest, StatusMessagesReplaceEachOtherAndShowOnlyTheOuterError) {
  App& app = harness_.start(options());
  app.set_error("first");
  app.set_notice("second");
  EXPECT_EQ(app.status(), (StatusMessage{StatusMessage::Kind::notice, "second"}));
  app.set_error_from(base::Error("outer").context("outermost"));
  EXPECT_EQ(app.status(), (StatusMessage{StatusMessage::Kind::error, "outermost"}));
}

TEST_F(AppShellTest, ScreenshotIsRequestedOnTheEighthFrameWrittenAndTheWindowCloses) {
  std::filesystem::path shot = temp_.path() / "shot.png";
  AppOptions opts = options(analysed("Shot", "198.51.100.4"), shot);
  std::shared_ptr<ScreenshotSlot> slot = opts.screenshot_slot;
  harness_.start(std::move(opts));
  for (int frame = 1; frame < kScreenshotFrame; ++frame) {
    EXPECT_FALSE(harness_.frame().screenshot_requested) << frame;
  }
  testing::HeadlessFrame& eighth = harness_.frame();
  EXPECT_TRUE(eighth.screenshot_requested);
  EXPECT_EQ(eighth.repaint_after, std::chrono::milliseconds(50));
  harness_.next.screenshot = RgbaImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
  EXPECT_TRUE(harness_.frame().closed);
  ASSERT_TRUE(slot->value.has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*slot->value));
  std::ifstream in(shot, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_OK(decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  auto image = decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST_F(AppShellTest, ScreenshotThatNeverArrivesTimesOutAfterTwentyFiveSeconds) {
  AppOptions opts = options(std::nullopt, temp_.path() / "shot.png");
  std::shared_ptr<ScreenshotSlot> slot = opts.screenshot_slot;
  harness_.start(std::move(opts));
  harness_.frames(kScreenshotFrame);
  // The harness clock moves 16 ms a frame; 25 s is 1,563 frames.
  bool closed = false;
  int frames = 0;
  while (!closed && frames < 2000) {
    closed = harness_.frame().closed;
    ++frames;
  }
  EXPECT_GT(frames, 1500);
  ASSERT_TRUE(slot->value.has_value());
  EXPECT_EQ(std::get<std::string>(*slot->value), "Screenshot capture timed out");
}

// Text beyond the Basic Multilingual Plane and format directives pass through the text
// fields untouched.
TEST(TextFieldTest, KeepsFormatDirectivesAndCharactersBeyondTheBmp) {
  Harness harness;
  const std::string typed = "%n%s 😀 𠀋 naïve";
  std::string field;
  auto draw = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("fields");
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    text_field("##field", field);
    ImGui::End();
    ImGui::Render();
  };
  draw();
  draw();
  harness.type(typed);
  draw();
  draw();
  EXPECT_EQ(field, typed);
}

}  // namespace
}  // namespace tallyport::gui
