/*
 * Runs the desktop application without a real window, one frame at a time, and checks its shell:
 * startup, menus, view tabs, the counts line, status messages, the walkthrough and screenshot
 * mode. A test builds options, starts an App through the harness, then sends clicks and keys or
 * sets state through for_testing(). It draws frames before reading results that drawing produces,
 * such as the probed widgets or the counts text. The text field tests at the end need no App: they
 * drive ImGui directly and measure the text or read the vertices it produced.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "base/temp_file.h"
#include "engine/analysis.h"
#include "gui/app.h"
#include "gui/app_fixture.h"
#include "gui/focus/keys.h"
#include "gui/headless.h"
#include "gui/widgets.h"
#include "service/data_directory.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using testing::Harness;

using testing::analysed;

// Adds to the shared fixture a way to plant the walkthrough marker in the data directory, which
// has to happen before the App under test starts.
class AppShellTest : public testing::AppTest {
 protected:
  void write_marker(std::string_view text) {
    // An output stream does not create parent directories; without this the open would fail
    // silently and the test would run with no marker.
    std::filesystem::create_directories(data_dir());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before an App starts.
    std::ofstream(data_dir() / kWalkthroughMarker) << text;
  }
};

TEST_F(AppShellTest, StartingWithAReviewFocusesItsFirstIndicatorAndSkipsTheWalkthrough) {
  // The text yields two indicators, one address and one domain, which is where the 2 in the
  // pending counts below comes from.
  model::Review review = analysed("Incident 42", "seen 203.0.113.7 then evil.example.com");
  review.indicators[0].decision.reason = "first reason";
  // Copied now because the review is moved into the options on the next line.
  std::string first_id = review.indicators[0].id;
  App& app = harness_.start(options(std::move(review)));
  // These checks come before the first requested frame: the focus, the reason text and the import
  // title are set by starting, not by drawing.
  EXPECT_EQ(app.for_testing().workbench_state.focused, first_id);
  EXPECT_EQ(app.for_testing().workbench_state.reason_text, "first reason");
  EXPECT_EQ(app.for_testing().work.import_title, "Incident 42");
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
  EXPECT_EQ(app.for_testing().work.index.pending, 2u);
  harness_.frames(3);
  EXPECT_EQ(app.for_testing().chrome.status_counts(),
            "2 indicators  ·  0 kept  ·  0 excluded  ·  2 pending");
  EXPECT_EQ(app.for_testing().chrome.work_title(), "Incident 42");
}

// Two widgets of one window with one ID are one widget to ImGui: only the first takes clicks.
void expect_unique_ids(const ItemProbe& probe, std::string_view when) {
  // The key pairs the window with the ID, so the same ID in two different windows is accepted and
  // a repeat within one window is not.
  std::set<std::pair<std::string, ImGuiID>> seen;
  for (const ProbedItem& item : probe.items()) {
    EXPECT_TRUE(seen.emplace(item.window, item.id).second)
        << when << ": \"" << item.label << "\" in " << item.window;
  }
}

TEST_F(AppShellTest, NoTwoWidgetsOfAWindowShareAnIdAndTheReviewTabWorksFromProfiles) {
  App& app = start(analysed("Incident 42", "seen 203.0.113.7 then evil.example.com"));
  harness_.frames(2);
  for (ViewId view : {ViewId::review, ViewId::cases, ViewId::profiles, ViewId::team}) {
    // The view is set directly, not by a click, so that a clash of IDs in the top bar cannot stop
    // the loop from reaching a view.
    app.for_testing().shell.view = view;
    harness_.frames(2);
    expect_unique_ids(harness_.probe, "a view");
  }
  // And with each menu open, one after the other: Escape closes one before the next opens.
  app.for_testing().shell.view = ViewId::review;
  harness_.frames(2);
  for (const char* menu : {"File", "Review", "Intelligence", "View", "Help"}) {
    // Stops the test if the title was not clicked: with no menu open, the ID check below would
    // pass without having looked at any entries.
    ASSERT_TRUE(harness_.click_item(menu, "##top_panel")) << menu;
    harness_.frames(2);
    expect_unique_ids(harness_.probe, menu);
    harness_.key(keys::kEscape);
    harness_.frames(2);
  }

  // Leaves the review view first. The menu loop ran in it, so a dead Review tab would otherwise go
  // unnoticed.
  ASSERT_TRUE(harness_.click_item("Profiles", "##top_panel"));
  ASSERT_EQ(app.for_testing().shell.view, ViewId::profiles);
  // The tab, not the menu of the same name before it.
  std::optional<ProbedItem> tab;
  // There is no break: a later match overwrites an earlier one, so the last "Review" in the top
  // panel wins. That relies on the menu title being probed before the tab.
  for (const ProbedItem& item : harness_.probe.items()) {
    if (item.window == "##top_panel" && item.shown() == "Review") tab = item;
  }
  ASSERT_TRUE(tab.has_value());
  harness_.click(tab->centre());
  harness_.frames(3);
  EXPECT_EQ(app.for_testing().shell.view, ViewId::review);
}

TEST_F(AppShellTest, AMenuDropsDownFromItsTitleAndEscapeClosesItAndNothingElse) {
  App& app = start(analysed("Incident 42", "seen 203.0.113.7 then evil.example.com"));
  harness_.frames(2);
  const std::string first = app.for_testing().work.review->indicators[0].id;
  // One checked row makes a stray Escape visible: if the key got past the menu, this set would be
  // empty.
  app.for_testing().workbench_state.checked = {first};
  const std::optional<ProbedItem> title = harness_.item("File", "##top_panel");
  ASSERT_TRUE(title);
  // Clicked near its right end, the menu still opens at its title's left edge, just below it.
  harness_.click(ImVec2(title->max.x - 2.0f, title->centre().y));
  harness_.frames(2);
  const std::optional<ProbedItem> entry = harness_.item("New review");
  ASSERT_TRUE(entry);
  // The probe gives the name of the window that holds the entry, and ImGui's internal lookup turns
  // it into the window itself, whose position can be compared with the title's rectangle.
  const ImGuiWindow* menu = ImGui::FindWindowByName(entry->window.c_str());
  ASSERT_NE(menu, nullptr);
  // The click landed 2 points from the right edge, so a menu placed at the mouse would fail here.
  EXPECT_FLOAT_EQ(menu->Pos.x, title->min.x);
  EXPECT_FLOAT_EQ(menu->Pos.y, title->max.y);

  harness_.key(keys::kEscape);
  harness_.frames(2);
  EXPECT_FALSE(harness_.item("New review"));
  EXPECT_EQ(app.for_testing().workbench_state.checked.ids(),
            (std::set<std::string>{first}));  // the key went to the menu only
  harness_.key(keys::kEscape);
  harness_.frames(2);
  EXPECT_TRUE(app.for_testing().workbench_state.checked.ids().empty());  // with no menu open it
                                                                         // clears the checked rows
}

// Without a mouse: Enter on a menu's title opens it with the focus on its first entry and Tab
// goes through its entries; Escape gives the focus back to the title; an entry that opens a
// dialog leaves the keyboard in it.
TEST_F(AppShellTest, AMenuByKeysGivesTheFocusBackToItsTitleOrToTheDialogItOpens) {
  start();
  harness_.frames(2);
  // The ID is kept because the test compares the focus with it again after the menu has closed.
  const ImGuiID file = harness_.item("File", "##top_panel")->id;
  // The limit of 40 turns a focus that never arrives into a failed assertion instead of an endless
  // loop.
  for (int i = 0; i < 40 && harness_.focused() != file; ++i) harness_.tab();
  ASSERT_EQ(harness_.focused(), file);
  harness_.key(keys::kEnter);
  harness_.frames(2);
  ASSERT_TRUE(harness_.item("New review"));
  EXPECT_EQ(harness_.focused(), harness_.item("New review")->id);
  // Having the focus is not enough for keyboard use; it must also be visible.
  EXPECT_TRUE(harness_.focus_drawn());
  harness_.tab();
  EXPECT_EQ(harness_.focused(), harness_.item("Open review…")->id);
  harness_.key(keys::kEscape);
  harness_.frames(2);
  EXPECT_FALSE(harness_.item("New review"));
  EXPECT_EQ(harness_.focused(), file);
  EXPECT_TRUE(harness_.focus_drawn());

  harness_.key(keys::kEnter);
  harness_.frames(2);
  // The entry is looked up before its ID is read, since an entry that is not on screen gives an
  // empty optional.
  for (int i = 0;
       i < 10 && !(harness_.item("Import…") && harness_.focused() == harness_.item("Import…")->id);
       ++i) {
    harness_.tab();
  }
  ASSERT_EQ(harness_.focused(), harness_.item("Import…")->id);
  harness_.key(keys::kEnter);
  harness_.frames(3);
  ASSERT_TRUE(harness_.item("##import_title"));
  // The active ID is checked rather than the focus: ImGui makes a text field active while it takes
  // typing, so this shows that the title can be typed at once.
  EXPECT_EQ(ImGui::GetActiveID(), harness_.item("##import_title")->id);
}

TEST_F(AppShellTest, TheCountsLineSaysHowManyRowsAFilterOrSearchShows) {
  std::string evidence = "login.evil.example 198.51.100.1 cdn.bad.example 198.51.100.2\n";
  // The first line gives two domains and addresses .1 and .2, this loop adds .3 to .16, which is
  // 14 more, and the last line adds two domains: 16 addresses and 4 domains, 20 in total.
  for (int i = 3; i <= 16; ++i) evidence += "seen 198.51.100." + std::to_string(i) + "\n";
  evidence += "drop.bad.example and mail.bad.example\n";
  App& app = start(analysed("Twenty", evidence));
  ASSERT_EQ(app.for_testing().work.review->indicators.size(), 20u);
  harness_.frames(2);
  EXPECT_EQ(app.for_testing().chrome.status_counts(),
            "20 indicators  ·  0 kept  ·  0 excluded  ·  20 pending");
  // The four domains are login.evil, cdn.bad, drop.bad and mail.bad under .example. The decision
  // counts still cover the whole review, so pending stays at 20.
  app.for_testing().workbench_state.type_filter = model::IndicatorKind::domain;
  harness_.frame();
  EXPECT_EQ(app.for_testing().chrome.status_counts(),
            "4 / 20 shown  ·  0 kept  ·  0 excluded  ·  20 pending");
  app.for_testing().workbench_state.type_filter = std::nullopt;
  // Matches inside the value: cdn, drop and mail under bad.example contain the text,
  // login.evil.example does not, hence 3. The type filter is cleared first so that the search is
  // counted alone.
  app.for_testing().workbench_state.search_text = "bad.example";
  harness_.frame();
  EXPECT_EQ(app.for_testing().chrome.status_counts(),
            "3 / 20 shown  ·  0 kept  ·  0 excluded  ·  20 pending");
  app.for_testing().workbench_state.search_text = "";
  harness_.frame();
  EXPECT_EQ(app.for_testing().chrome.status_counts(),
            "20 indicators  ·  0 kept  ·  0 excluded  ·  20 pending");
}

// The characters of `text` that the body or the mono style cannot draw.
std::u32string undrawable(const Fonts& fonts, std::string_view text) {
  // An empty result means that both styles can draw the text. A character that both lack appears
  // twice, once from each font.
  return testing::replaced_characters(fonts.body, text) +
         testing::replaced_characters(fonts.mono, text);
}

TEST_F(AppShellTest, EveryCharacterOfTheReviewAndTheStatusLineIsDrawnFromAFontThatHasIt) {
  std::vector<model::SourceInput> sources;
  // Mixes Chinese, Japanese and Korean with an emoji and an ideograph beyond the 16-bit range,
  // spread over the source name, host names, paths and a query, so that each place the review
  // shows text is exercised.
  sources.push_back(model::SourceInput::make(
      "报告-レポート-보고서-\U0001F6A8.txt",
      "C2 http://例子.测试/路径?q=东京 login https://東京.jp/ログイン https://x.example/\U0002000B",
      model::InputFormat::text));
  // Calls the engine directly because this review needs a source name and a title of its own
  // choosing.
  auto review = testing::test_engine().analyse_sources(std::move(sources),
                                                       model::Profile::default_profile(), "威胁");
  ASSERT_OK(review);
  review->indicators[0].decision.reason = "確認済み 확인됨 \U0001F6A8 \U0002000B";
  App& app = harness_.start(options(std::move(*review)));
  harness_.frames(2);
  const model::Review& shown = *app.for_testing().work.review;
  EXPECT_EQ(undrawable(harness_.fonts, shown.title), U"");
  EXPECT_EQ(undrawable(harness_.fonts, shown.sources[0].name), U"");
  for (const model::Indicator& indicator : shown.indicators) {
    EXPECT_EQ(undrawable(harness_.fonts, indicator.value), U"") << indicator.value;
    EXPECT_EQ(undrawable(harness_.fonts, indicator.decision.reason), U"");
  }
  // A review installed later, and a message quoting a name.
  model::Review next = analysed("情報漏洩", "see https://example.com/정보/유출");
  // Both the value and the index below are taken from `next` before it is moved into the
  // workspace.
  const std::string value = next.indicators[0].value;
  ReviewIndex index = index_review(next.indicators);
  app.for_testing().workspace.install_review(std::move(next), std::move(index));
  // Uses characters that the installed review does not contain, so the status line has to bring in
  // its own.
  app.for_testing().shell.status.set_error_from(base::Error("ファイルがありません: 자료.txt"));
  harness_.frames(2);
  EXPECT_EQ(undrawable(harness_.fonts, value), U"");
  EXPECT_EQ(undrawable(harness_.fonts, "情報漏洩 ファイルがありません: 자료.txt"), U"");
  // The checks above ask the fonts about chosen strings; this one asks the atlas, which also
  // covers text the frames drew that is not listed here.
  EXPECT_EQ(harness_.atlas->missing(), 0u);
}

TEST_F(AppShellTest, FirstStartOpensTheWalkthroughAndAnyMarkerKeepsItClosed) {
  {
    // A harness of its own, destroyed at the end of this scope, so the first App is gone before
    // the marker is written and the second one starts afresh.
    Harness first;
    App& app = first.start(options());
    EXPECT_EQ(app.for_testing().walkthrough.step(), 0);
    EXPECT_EQ(app.for_testing().work.import_title, "Untitled review");
    EXPECT_EQ(app.for_testing().workbench_state.focused, std::nullopt);
  }
  // The text is not a "paused:" marker, so the file's mere presence keeps the walkthrough closed,
  // and there is no step to resume either.
  write_marker("anything at all");
  App& app = harness_.start(options());
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
  EXPECT_EQ(app.for_testing().walkthrough.resume_step(), std::nullopt);
}

TEST_F(AppShellTest, ScreenshotModeNeverOpensTheWalkthrough) {
  // No marker is written, so an ordinary start would open the walkthrough, as the previous test
  // shows; the screenshot path alone keeps it closed here.
  App& app = harness_.start(options(std::nullopt, temp_.path() / "shot.png"));
  EXPECT_EQ(app.for_testing().walkthrough.step(), std::nullopt);
}

TEST(WalkthroughMarkerTest, ResumeStepIsPausedWithANumberBelowSeven) {
  struct Case {
    std::string_view marker;
    std::optional<int> step;
  };
  // Space around the marker and a plus sign are accepted, space after the colon is not. Steps run
  // from 0 to 6, so 7 and -1 give nothing, and a number too large for an int is refused rather
  // than wrapped.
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
  app.for_testing().shell.status.set_error("first");
  app.for_testing().shell.status.set_notice("second");
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::notice, "second"}));
  // Adding context wraps the error: "outermost" becomes the outer text and "outer" the cause
  // beneath it, and the cause is not shown.
  app.for_testing().shell.status.set_error_from(base::Error("outer").context("outermost"));
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::error, "outermost"}));
}

TEST_F(AppShellTest, ScreenshotIsRequestedOnTheEighthFrameWrittenAndTheWindowCloses) {
  std::filesystem::path shot = temp_.path() / "shot.png";
  AppOptions opts = options(analysed("Shot", "198.51.100.4"), shot);
  // Keeps a share of the slot before the options are moved away, so that the outcome can be read
  // after the window has closed.
  std::shared_ptr<ScreenshotSlot> slot = opts.screenshot_slot;
  harness_.start(std::move(opts));
  // Checks each frame before the chosen one, since an early request could capture a window that is
  // still settling.
  for (int frame = 1; frame < kScreenshotFrame; ++frame) {
    EXPECT_FALSE(harness_.frame().screenshot_requested) << frame;
  }
  testing::HeadlessFrame& eighth = harness_.frame();
  EXPECT_TRUE(eighth.screenshot_requested);
  // A repaint is scheduled although nothing is changing, so that another frame comes round to pick
  // up the image.
  EXPECT_EQ(eighth.repaint_after, std::chrono::milliseconds(50));
  // Two pixels of four bytes each, handed over as input to the next frame, which is expected to
  // write the file and close.
  harness_.next.screenshot = RgbaImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
  EXPECT_TRUE(harness_.frame().closed);
  {
    // The slot is read under its mutex, in a scope that releases it before the file is checked. An
    // empty alternative means success; a string would carry the error text.
    const base::MutexLock lock(slot->mutex);
    ASSERT_TRUE(slot->value.has_value());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*slot->value));
  }
  std::ifstream in(shot, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Asserted on a decode of its own first, so that reading the pixels from the second result below
  // cannot touch a failed one.
  ASSERT_OK(decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  auto image = decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST_F(AppShellTest, ScreenshotThatNeverArrivesTimesOutAfterTwentyFiveSeconds) {
  AppOptions opts = options(std::nullopt, temp_.path() / "shot.png");
  std::shared_ptr<ScreenshotSlot> slot = opts.screenshot_slot;
  harness_.start(std::move(opts));
  // Runs up to the frame that requests the capture. No image is ever supplied, so the App is left
  // waiting.
  harness_.frames(kScreenshotFrame);
  // The harness clock moves 16 ms a frame; 25 s is 1,563 frames.
  bool closed = false;
  int frames = 0;
  // The limit ends the loop if the window never closes; the slot would then hold no value and the
  // assertion below would fail.
  while (!closed && frames < 2000) {
    closed = harness_.frame().closed;
    ++frames;
  }
  // 1,500 frames of 16 ms are 24 s, so giving up noticeably early fails too.
  EXPECT_GT(frames, 1500);
  const base::MutexLock lock(slot->mutex);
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
    // Focus is requested on the window's first frame only; asking again on each frame would
    // disturb the field while it is being edited.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    text_field("##field", field);
    ImGui::End();
    ImGui::Render();
  };
  // ImGui grants a focus request on a later frame, so two frames pass before typing; text sent
  // earlier would have no active field to go to.
  draw();
  draw();
  harness.type(typed);
  draw();
  draw();
  EXPECT_EQ(field, typed);
}

// A text cut to a width ends with "…" inside it, after whole characters of any script; one
// that fits stays whole.
TEST(TextFieldTest, FittingATextCutsAfterWholeCharactersAndEndsWithAnEllipsis) {
  Harness harness;
  // Measuring text needs a current font, which ImGui sets up in NewFrame. Nothing is rendered, so
  // the frame is closed with EndFrame at the end.
  ImGui::NewFrame();
  const float ellipsis = ImGui::CalcTextSize("\u2026").x;
  struct Case {
    std::string text;
    float width;
    const char* fitted;  // null: cut
  };
  const Case cases[] = {
      {"Daily feed", 400.0f, "Daily feed"},
      {"", 10.0f, ""},
      {"Threat intelligence daily feed of the weekly drop", 120.0f, nullptr},
      {"東京の脅威インテリジェンス日次フィード", 120.0f, nullptr},
      {"مراجعة النطاقات المشبوهة اليومية", 90.0f, nullptr},
      {"anything", ellipsis, "\u2026"},
  };
  for (const Case& c : cases) {
    const std::string fitted = fit_with_ellipsis(c.text, c.width);
    // The bound is never narrower than the ellipsis itself, since a cut text cannot be shorter
    // than that. The extra point allows for rounding in the measurement.
    EXPECT_LE(ImGui::CalcTextSize(fitted.c_str()).x, std::max(c.width, ellipsis) + 1.0f) << c.text;
    if (c.fitted != nullptr) {
      EXPECT_EQ(fitted, c.fitted);
      continue;
    }
    ASSERT_TRUE(fitted.ends_with("\u2026")) << fitted;
    // "…" takes three bytes in UTF-8, so this removes exactly the ellipsis.
    const std::string kept = fitted.substr(0, fitted.size() - 3);
    EXPECT_TRUE(c.text.starts_with(kept)) << fitted;
    // Not a character more would have fitted (the toolkit's measure rounds up to a point).
    std::size_t next = kept.size() + 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping over them takes in one whole
    // character more: for 東, three bytes long, one step comes from the +1 above and two from this
    // loop.
    while (next < c.text.size() && (static_cast<unsigned char>(c.text[next]) & 0xC0) == 0x80) {
      ++next;
    }
    EXPECT_GE(ImGui::CalcTextSize((c.text.substr(0, next) + "\u2026").c_str()).x, c.width)
        << fitted;
  }
  ImGui::EndFrame();
}

// A panel standing over a status line (the walkthrough beside the team tab's) hides none of
// its text: the line ends with "…" before the panel.
TEST(TextFieldTest, AStatusLineEndsBeforeAPanelStandingOverIt) {
  Harness harness;
  const std::string text =
      "Access token is no longer valid for this server. Check the server's data directory, or "
      "ask an administrator to reset your existing account. Do not create another member.";
  float panel_left = 0.0f;
  float text_right = 0.0f;
  // The line is drawn before the panel in each frame, so it can only learn of the panel from an
  // earlier one. The measurements are overwritten each time and the last frame's count.
  for (int frame = 0; frame < 3; ++frame) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 200));
    // Without decoration the window has no title bar, whose text would add vertices to the draw
    // list examined below.
    ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
    status_line(text, IM_COL32(255, 255, 255, 255));
    ImGuiWindow* main = ImGui::GetCurrentWindow();
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(600, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 150));
    ImGui::Begin("panel");
    panel_left = ImGui::GetWindowPos().x;
    ImGui::End();
    ImGui::Render();
    text_right = 0.0f;
    for (const ImDrawVert& v : main->DrawList->VtxBuffer) {
      // The colour passed to status_line picks out the vertices of its text; the largest x among
      // them is where the line ends.
      if (v.col == IM_COL32(255, 255, 255, 255)) text_right = std::max(text_right, v.pos.x);
    }
  }
  // A lower bound as well, so that a line cut down to almost nothing does not pass for one that
  // merely avoids the panel at 600.
  EXPECT_GT(text_right, 400.0f);
  EXPECT_LT(text_right, panel_left);
}

// The wrapped form shows all of it: every letter drawn, in lines that end before the panel,
// beside the panel's lines and below them alike.
TEST(TextFieldTest, AWrappedStatusLineShowsItsWholeTextBeforeAPanel) {
  Harness harness;
  const std::string text =
      "This server does not accept the access token: it is not one of this team's tokens, or it "
      "was revoked or reset. Check the token and the server's data directory, or ask an "
      "administrator to reset your existing account. Do not create another member.";
  // ImGui emits no quad for a space, so spaces are left out. The text is plain ASCII, where one
  // byte is one letter.
  const std::size_t letters = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; }));
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  // The low panel ends while the text is still running, so some lines lie below it; the tall one
  // stands beside the whole text.
  for (const float panel_height : {40.0f, 400.0f}) {
    SCOPED_TRACE(panel_height);
    float panel_left = 0.0f;
    float text_right = 0.0f;
    float text_bottom = 0.0f;
    std::size_t corners = 0;
    for (int frame = 0; frame < 3; ++frame) {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
      wrapped_status_line(text, white);
      ImGuiWindow* main = ImGui::GetCurrentWindow();
      ImGui::End();
      ImGui::SetNextWindowPos(ImVec2(420, 0));
      ImGui::SetNextWindowSize(ImVec2(360, panel_height));
      ImGui::Begin("panel");
      panel_left = ImGui::GetWindowPos().x;
      ImGui::End();
      ImGui::Render();
      // Reset in each frame, otherwise the corners of three frames would add up and the first,
      // drawn before the panel was known, would widen the result.
      text_right = text_bottom = 0.0f;
      corners = 0;
      for (const ImDrawVert& v : main->DrawList->VtxBuffer) {
        if (v.col != white) continue;
        ++corners;
        text_right = std::max(text_right, v.pos.x);
        text_bottom = std::max(text_bottom, v.pos.y);
      }
    }
    EXPECT_EQ(corners, 4 * letters);  // one quad a letter: nothing cut
    EXPECT_GT(text_right, 300.0f);
    EXPECT_LT(text_right, panel_left);
    // Reaching below three line heights shows that the text really was wrapped and not squeezed
    // into one line.
    EXPECT_GT(text_bottom, 3.0f * ImGui::GetTextLineHeight());
  }
}

}  // namespace
}  // namespace tallyport::gui
