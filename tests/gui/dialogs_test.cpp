// The export and publish dialogs, the menus, the keyboard shortcuts window and the modal stack,
// driven through the App as the window drives it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/app_fixture.h"
#include "gui/dialogs/publish_dialog.h"
#include "service/review_service.h"

namespace tallyport::gui {
namespace {

using testing::analysed;
using testing::read_file;

// Ten documentation addresses, the first `kept` of them kept.
model::Review ten_indicators(std::size_t kept, std::size_t excluded = 0) {
  // One address a line in a single pasted text. The callers rely on exactly ten indicators, since
  // they address them by index and expect labels such as "All indicators (10)".
  std::string evidence;
  for (int i = 1; i <= 10; ++i) evidence += fmt::format("seen 198.51.100.{}\n", i);
  model::Review review = analysed("Ten", evidence);
  EXPECT_EQ(review.indicators.size(), 10u);
  // The first indexes are kept, the next ones excluded and the rest stay pending:
  // ten_indicators(5, 3) keeps 0 to 4, excludes 5 to 7 and leaves 8 and 9. The two numbers
  // together must not exceed ten, or an index would point past the last indicator.
  std::vector<std::size_t> keep;
  std::vector<std::size_t> drop;
  for (std::size_t i = 0; i < kept; ++i) keep.push_back(i);
  for (std::size_t i = kept; i < kept + excluded; ++i) drop.push_back(i);
  // An empty list is skipped, so ten_indicators(0) makes no decision at all and gives ten pending
  // indicators.
  if (!keep.empty()) {
    EXPECT_OK(service::decide_indicators(review, keep, model::DecisionState::keep, "seen",
                                         base::system_clock()));
  }
  if (!drop.empty()) {
    EXPECT_OK(service::decide_indicators(review, drop, model::DecisionState::exclude, "",
                                         base::system_clock()));
  }
  return review;
}

// Counts line ends, so a last line without one is not counted.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Shorthands over the harness for finding and clicking items by label. The window argument is for
// labels that occur in more than one place, such as "Export…", which is both an entry of the File
// menu and the button of the export dialog.
class DialogsTest : public testing::AppTest {
 protected:
  using Window = std::optional<std::string_view>;
  bool shown(std::string_view label, Window window = std::nullopt) {
    return harness_.item(label, window).has_value();
  }
  // A missing item fails the test here as well as giving false. Otherwise
  // EXPECT_FALSE(enabled(...)) would pass for a button that is not drawn at all.
  bool enabled(std::string_view label, Window window = std::nullopt) {
    std::optional<ProbedItem> item = harness_.item(label, window);
    EXPECT_TRUE(item.has_value()) << label;
    return item && !item->disabled;
  }
  // The ASSERT leaves only this helper when it fails; the calling test goes on with its next line.
  void click(std::string_view label, Window window = std::nullopt) {
    ASSERT_TRUE(harness_.click_item(label, window)) << label;
  }
};

TEST_F(DialogsTest, ExportDialogCountsChoosesAndWritesTheKeptRows) {
  App& app = start(ten_indicators(3));
  // Opened through its flag, not the menu. The items are looked up among those of drawn frames, so
  // frames have to run before the checks.
  app.for_testing().dialogs.export_open = true;
  harness_.frames(2);
  EXPECT_TRUE(shown("Kept indicators (3)"));
  EXPECT_TRUE(shown("All indicators (10)"));
  EXPECT_TRUE(app.for_testing().dialogs.export_kept_only);
  EXPECT_TRUE(shown("Standard"));
  EXPECT_TRUE(shown("Profile columns"));

  // A dismissed chooser leaves the dialog open.
  click("Export…", "Export indicators");
  EXPECT_TRUE(app.for_testing().dialogs.export_open);
  // No answer was queued, which is how the chooser comes to be dismissed. Comparing with a list of
  // one name also proves that it was asked exactly once.
  EXPECT_EQ(dialogs_->default_names, std::vector<std::string>{"indicators.csv"});
  EXPECT_EQ(dialogs_->filters, std::vector<std::string>{"csv|csv"});

  // A folder as the target fails; the dialog stays with its choices.
  dialogs_->answers.push_back(temp_.path());
  click("Export…", "Export indicators");
  EXPECT_TRUE(app.for_testing().dialogs.export_open);
  // The failed write is told in the status line, and because the dialog is still open the next
  // click can try again with another target.
  EXPECT_EQ(app.for_testing().shell.status.message()->kind, StatusMessage::Kind::error);

  dialogs_->answers.push_back(path("kept.csv"));
  click("Export…", "Export indicators");
  EXPECT_FALSE(app.for_testing().dialogs.export_open);
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::notice, "Exported " + path("kept.csv").string()}));
  // The header and the three kept rows; all ten rows would give eleven lines.
  EXPECT_EQ(line_count(read_file(path("kept.csv"))), 1u + 3u);
}

TEST_F(DialogsTest, ColumnsShowOnlyForCsvAndTheLayoutSurvivesAFormatChange) {
  App& app = start(ten_indicators(3));
  app.for_testing().dialogs.export_open = true;
  harness_.frames(2);
  click("Profile columns");
  // Changed behind the dialog's back, so a frame has to run before the items shown follow the new
  // format.
  app.for_testing().dialogs.export_format = "json";
  harness_.frame();
  EXPECT_FALSE(shown("Standard"));
  EXPECT_FALSE(shown("Profile columns"));
  app.for_testing().dialogs.export_format = "csv";
  harness_.frame();
  EXPECT_TRUE(shown("Profile columns"));
  // The layout was chosen before the change to json and must still be there after the way back,
  // although its control was not drawn in between.
  EXPECT_EQ(app.for_testing().dialogs.export_layout, ExportLayout::profile_columns);

  // Profile columns with json still writes the standard JSON export.
  app.for_testing().dialogs.export_format = "json";
  harness_.frame();
  dialogs_->answers.push_back(path("all.json"));
  click("All indicators (10)");
  click("Export…", "Export indicators");
  // The suggested name follows the format. back() takes the latest request to the chooser.
  EXPECT_EQ(dialogs_->default_names.back(), "indicators.json");
  // A JSON object opens with a brace, which tells it from a CSV header line although the layout is
  // still set to profile columns.
  EXPECT_EQ(read_file(path("all.json")).front(), '{');
}

TEST_F(DialogsTest, ExportAndPublishDialogsCloseAtOnceWithoutAReview) {
  App& app = start();
  // Both flags are set together, so each dialog has to clear its own when it finds no review.
  app.for_testing().dialogs.export_open = true;
  app.for_testing().dialogs.publish_open = true;
  harness_.frames(2);
  EXPECT_FALSE(app.for_testing().dialogs.export_open);
  EXPECT_FALSE(app.for_testing().dialogs.publish_open);
}

TEST(PublishBlockerTest, FirstRuleThatStopsAPublication) {
  struct Case {
    // The numbers read total, kept, excluded, pending, as the notices bear out: {7, 5, 0, 2} is
    // seven in all, five kept, none excluded and two pending.
    DecisionCounts counts;
    bool require_all_reviewed;
    std::optional<std::string> notice;
  };
  // The second row breaks both rules, with none kept and ten pending, and shows that the rule
  // about keeping comes first. The third and fourth have equal counts, so only the profile's
  // demand for a full review makes the two pending ones a blocker.
  const Case cases[] = {
      {{10, 0, 10, 0}, false, "Keep at least one indicator before publishing."},
      {{10, 0, 0, 10}, true, "Keep at least one indicator before publishing."},
      {{7, 5, 0, 2}, true, "Review the 2 pending indicators to publish."},
      {{7, 5, 0, 2}, false, std::nullopt},
      {{7, 5, 2, 0}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(publish_blocker(c.counts, c.require_all_reviewed), c.notice) << c.counts.kept;
  }
}

TEST_F(DialogsTest, PublishIsDisabledWhileABlockerStandsAndCancelCloses) {
  // Nothing is kept here, so the first rule blocks. The dialog must still let the user out by
  // Cancel.
  App& app = start(ten_indicators(0));
  app.for_testing().dialogs.publish_open = true;
  harness_.frames(2);
  EXPECT_FALSE(enabled("Publish…", "Publish review"));
  click("Cancel", "Publish review");
  EXPECT_FALSE(app.for_testing().dialogs.publish_open);

  // The running app is stopped before one is started on another review. From here on only the
  // reference returned by the new start is used.
  harness_.stop();
  App& kept = harness_.start(options(ten_indicators(5, 3)));
  kept.for_testing().dialogs.publish_open = true;
  harness_.frames(2);
  EXPECT_FALSE(enabled("Publish…", "Publish review"));  // two pending under the built-in profile
  // Publish… closes the dialog before the chooser, which is dismissed here.
  model::Review relaxed = ten_indicators(5, 3);
  // The rule travels in the review's own profile. With it off, five kept and two pending
  // indicators no longer block the button.
  relaxed.profile.require_all_reviewed = false;
  harness_.stop();
  App& free = harness_.start(options(std::move(relaxed)));
  free.for_testing().dialogs.publish_open = true;
  harness_.frames(2);
  click("Publish…", "Publish review");
  EXPECT_FALSE(free.for_testing().dialogs.publish_open);
  EXPECT_EQ(dialogs_->default_names, std::vector<std::string>{"tallyport-publication.zip"});
  EXPECT_EQ(dialogs_->filters, std::vector<std::string>{"Publication bundle|zip"});
}

TEST_F(DialogsTest, MenuEntriesFollowIdleReviewAndSnapshot) {
  struct Entry {
    const char* menu;
    const char* label;
    // Whether the entry is enabled with no review open, and in the next field with one open.
    bool without_review;
    bool with_review;
  };
  // Two entries stay disabled even with a review: no row is checked, so there is nothing to clear,
  // and the import left no issues to list.
  const Entry entries[] = {
      {"File", "New review", true, true},
      {"File", "Save review…", false, true},
      {"File", "Save a copy…", false, true},
      {"File", "Export…", false, true},
      {"File", "Exit", true, true},
      {"Review", "Keep", false, true},
      {"Review", "Return to pending", false, true},
      {"Review", "Check all visible", false, true},
      {"Review", "Clear checked rows", false, false},
      {"Review", "Reimport current sources…", false, true},
      {"Review", "Import issues (0)…", false, false},
      {"Intelligence", "Reputation and evidence…", false, true},
      {"Intelligence", "Copy evidence-cited AI brief", false, true},
      {"View", "Find indicator", false, true},
      {"Help", "Keyboard shortcuts / About", true, true},
  };
  for (bool with_review : {false, true}) {
    harness_.stop();
    App& app = harness_.start(with_review ? options(ten_indicators(0)) : options());
    harness_.frame();
    for (const Entry& entry : entries) {
      click(entry.menu);
      std::optional<ProbedItem> item = harness_.item(entry.label, "##Popup");
      // An ASSERT, because the item is dereferenced on the next line.
      ASSERT_TRUE(item.has_value()) << entry.label;
      EXPECT_EQ(!item->disabled, with_review ? entry.with_review : entry.without_review)
          << entry.label;
      // A click elsewhere closes the menu.
      harness_.click(ImVec2(700.0f, 600.0f));
      // The menu has to be gone before the next pass clicks a menu title, since every entry is
      // looked up in a freshly opened popup.
      harness_.frames(2);
    }
    (void)app;
  }
}

TEST_F(DialogsTest, ReimportStagesTheReviewSourcesUnderItsTitle) {
  model::Review review = analysed("Three", "198.51.100.1");
  // Three sources in place of one, so the staged count shows that all of them are taken over and
  // not just the first.
  review.sources.push_back(review.sources.front());
  review.sources.push_back(review.sources.front());
  App& app = start(std::move(review));
  harness_.frame();
  // Text left from an earlier import must be cleared, or it would be added to the reimported
  // sources.
  app.for_testing().work.pasted_text = "left over";
  click("Review");
  click("Reimport current sources…", "##Popup");
  EXPECT_TRUE(app.for_testing().dialogs.import_open);
  EXPECT_EQ(app.for_testing().work.staged.size(), 3u);
  EXPECT_EQ(app.for_testing().work.pasted_text, "");
  EXPECT_EQ(app.for_testing().work.import_title, "Three");
  harness_.frame();
  EXPECT_TRUE(shown("Add files…"));
}

TEST_F(DialogsTest, ShortcutsWindowStandsOverTheUnsavedDialogAndTakesEscapeAndClicksFirst) {
  App& app = start(ten_indicators(0));
  harness_.frame();
  app.for_testing().workbench.apply_decision(model::DecisionState::exclude);
  // Without an unsaved change there would be nothing to ask about, and Exit would not be parked.
  ASSERT_TRUE(app.for_testing().work.unsaved);
  click("Help");
  click("Keyboard shortcuts / About", "##Popup");
  ASSERT_TRUE(app.for_testing().dialogs.shortcuts_open);
  // The window close guard parks Exit while the shortcuts window stands.
  harness_.next.close_request = true;
  harness_.frame();
  ASSERT_EQ(app.for_testing().work.parked, AppAction{AppAction::Exit{}});
  harness_.frame();
  // Both windows stand at once: Close belongs to the shortcuts window, Discard to the unsaved
  // dialog under it.
  ASSERT_TRUE(shown("Close"));
  ASSERT_TRUE(shown("Discard"));

  // One Escape closes the upper window only. The parked Exit shows that the key did not reach the
  // dialog below as well.
  harness_.key(keys::kEscape);
  harness_.frame();
  EXPECT_FALSE(app.for_testing().dialogs.shortcuts_open);
  EXPECT_EQ(app.for_testing().work.parked, AppAction{AppAction::Exit{}});

  app.for_testing().dialogs.shortcuts_open = true;
  harness_.frames(2);
  harness_.click(ImVec2(4.0f, 4.0f));  // the dimmed backdrop
  harness_.frame();
  EXPECT_FALSE(app.for_testing().dialogs.shortcuts_open);
  EXPECT_EQ(app.for_testing().work.parked, AppAction{AppAction::Exit{}});
  harness_.frame();

  // With nothing over it any more, the unsaved dialog takes this Escape: the action is dropped and
  // the exit is not confirmed.
  harness_.key(keys::kEscape);
  harness_.frame();
  EXPECT_EQ(app.for_testing().work.parked, std::nullopt);
  EXPECT_FALSE(app.for_testing().shell.exit_confirmed);
}

TEST_F(DialogsTest, SaveInTheUnsavedDialogWithADismissedChooserKeepsTheActionParked) {
  App& app = start(ten_indicators(0));
  app.for_testing().workbench.apply_decision(model::DecisionState::exclude);
  app.for_testing().workspace.request_action(AppAction{AppAction::NewReview{}});
  harness_.frames(2);
  // No answer is queued, so the chooser is dismissed and nothing is saved. The parked action must
  // then neither run, which would lose the review, nor be forgotten.
  click("Save", "Unsaved changes");
  EXPECT_EQ(app.for_testing().work.parked, AppAction{AppAction::NewReview{}});
  EXPECT_TRUE(shown("Discard"));
}

// Where the draw list of the window named `name` stands in the last frame's drawing order.
int drawn_at(std::string_view name) {
  // The draw data belongs to the last rendered frame and is valid until the next one begins, so
  // this is called between frames.
  const ImDrawData* data = ImGui::GetDrawData();
  // The lists are in drawing order, back to front: a window with a higher index is painted over
  // one with a lower index.
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const char* owner = data->CmdLists[i]->_OwnerName;
    if (owner != nullptr && name == owner) return i;
  }
  // Lower than every real place, so a "drawn above" comparison also holds against a window that is
  // not there. The caller has to make sure that the window is shown.
  return -1;
}

TEST_F(DialogsTest, TheUnsavedDialogDimsEverythingAndABackdropClickCancelsWithoutActingBehindIt) {
  App& app = start(ten_indicators(0));
  const std::string second = app.for_testing().work.review->indicators[1].id;
  harness_.frame();
  // The dialog first stands while the inspector is hidden, so that the inspector's window is
  // made after the dialog's backdrop, as when a review is opened after a first prompt.
  harness_.key(keys::kF6);
  harness_.frame();
  ASSERT_FALSE(app.for_testing().workbench_state.inspector_visible);
  // This decision makes the review unsaved, without which the request below would not bring up the
  // dialog.
  app.for_testing().workbench.apply_decision(model::DecisionState::exclude);
  app.for_testing().workspace.request_action(AppAction{AppAction::NewReview{}});
  harness_.frames(2);
  harness_.key(keys::kEscape);
  harness_.frame();
  ASSERT_EQ(app.for_testing().work.parked, std::nullopt);
  harness_.frame();
  harness_.key(keys::kF6);
  harness_.frames(2);
  ASSERT_TRUE(app.for_testing().workbench_state.inspector_visible);

  // Points the inspector at the second indicator, which has no decision yet, so that an Exclude
  // getting through the backdrop would show in its state.
  app.for_testing().workbench_state.focused = second;
  app.for_testing().workspace.request_action(AppAction{AppAction::NewReview{}});
  harness_.frames(2);
  ASSERT_TRUE(shown("Discard", "Unsaved changes"));
  // Drawn over the panels and the inspector: they are dimmed.
  const int backdrop = drawn_at("##backdrop_Unsaved changes");
  EXPECT_GT(backdrop, drawn_at("##central"));
  EXPECT_GT(backdrop, drawn_at("##inspector"));
  EXPECT_GT(drawn_at("Unsaved changes"), backdrop);

  // The inspector's Exclude lies under the backdrop: the click cancels the dialog only.
  click("Exclude", "##inspector");
  EXPECT_EQ(app.for_testing().work.parked, std::nullopt);
  // Still pending, so the click did not act on the button. The review and its unsaved change are
  // also left as they were, as a cancel requires.
  EXPECT_EQ(app.for_testing().work.review->indicators[1].decision.state,
            model::DecisionState::needs_review);
  EXPECT_TRUE(app.for_testing().work.review.has_value());
  EXPECT_TRUE(app.for_testing().work.unsaved);
  EXPECT_FALSE(shown("Discard"));
}

}  // namespace
}  // namespace tallyport::gui
