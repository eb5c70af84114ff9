// The actions, the evidence workers and saving, driven through the App as the window drives it.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <condition_variable>
#include <thread>

#include "base/digest.h"
#include "base/process.h"
#include "gui/app_fixture.h"
#include "service/case_store.h"
#include "service/document_files.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace tallyport::gui {
namespace {

using testing::analysed;
using testing::AppTest;
using testing::read_file;

// Adds to the App fixture what these tests share: a review file on disk, an unsaved change, and an
// analysis that waits at a gate. The tests call hold_analysis() before start() and open the gate
// before they settle() for the result.
class AppActionsTest : public AppTest {
 protected:
  // A review file on disk, written as the command line writes it.
  std::filesystem::path review_file(std::string_view name, const model::Review& review) {
    std::filesystem::path file = path(name);
    // An ASSERT returns from its function without a value, so a function that returns a path has
    // to use EXPECT.
    EXPECT_OK(service::store_review_file(review, file, testing::test_engine()));
    return file;
  }
  // Makes the App's review dirty through a real decision.
  void make_dirty(App& app) {
    // A failed ASSERT leaves this helper but not the test that called it, so the test runs on with
    // a review that is not dirty.
    ASSERT_TRUE(app.for_testing().work.review.has_value());
    // With no rows checked the decision falls on the focused row, so the review needs at least one
    // indicator.
    app.for_testing().workbench.apply_decision(model::DecisionState::exclude);
    ASSERT_TRUE(app.for_testing().work.unsaved) << app.for_testing().shell.status.message()->text;
  }
  // A worker that holds its job until released, so a test can act while it runs.
  void hold_analysis() {
    // The worker captures its own copy of the gate instead of `this`, so it does not go through
    // the fixture while it waits.
    auto gate = gate_;
    runner_ = [gate](AnalysisJob job, AnalysisChannel::Sender sender) {
      // The wait comes before the real worker runs on the untouched job, so what arrives after the
      // release is a genuine analysis result.
      gate->wait();
      analysis_worker(std::move(job), std::move(sender));
    };
  }
  void release_analysis() { gate_->release(); }
};

// The case, review and snapshot names exist nowhere, which is fine as the tests using this list
// expect the actions to be parked or refused, not performed. Exit stands last because the parking
// test looks for it after its loop.
std::vector<AppAction> every_action(const std::filesystem::path& file) {
  return {AppAction{AppAction::Analyze{}},
          AppAction{AppAction::OpenReview{file}},
          AppAction{AppAction::OpenCase{"no-such-case"}},
          AppAction{AppAction::OpenCaseReview{"r"}},
          AppAction{AppAction::OpenSnapshot{"s"}},
          AppAction{AppAction::NewReview{}},
          AppAction{AppAction::Exit{}}};
}

// A single action can be parked at a time: each request takes the place of the one before, and
// neither the review nor its unsaved mark changes meanwhile.
TEST_F(AppActionsTest, EveryActionIsParkedWhileDirtyAndTheNewerOneReplacesTheOlder) {
  const std::filesystem::path file = review_file("other.json", analysed("Other", "10.0.0.1 x"));
  App& app = start(analysed("Mine", "seen 203.0.113.7"));
  make_dirty(app);
  for (const AppAction& action : every_action(file)) {
    // No frame is drawn between the requests, so the dialog gets no chance to act on any of them.
    app.for_testing().workspace.request_action(action);
    EXPECT_EQ(app.for_testing().work.parked, action);
    EXPECT_TRUE(app.for_testing().work.unsaved);
    EXPECT_EQ(app.for_testing().work.review->title, "Mine");
    EXPECT_FALSE(app.for_testing().shell.exit_confirmed);
  }
  // The dialog of the parked Exit; Discard performs it.
  harness_.frame();
  EXPECT_EQ(app.for_testing().work.parked, AppAction{AppAction::Exit{}});
}

// Goes through three states in order: nothing to analyse, a file staged, and an analysis held at
// the gate. The refusals are checked in the last, and the release then shows that they did the
// running job no harm.
TEST_F(AppActionsTest, EveryActionIsRefusedWithTheNoticeWhileAnAnalysisRuns) {
  const std::filesystem::path file = review_file("other.json", analysed("Other", "10.0.0.1 x"));
  hold_analysis();
  App& app = start(analysed("Mine", "seen 203.0.113.7"));
  // Pasted text of nothing but white space counts as no evidence, so Analyze is refused before a
  // worker starts.
  app.for_testing().work.pasted_text = " \n\t\n";
  app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
  EXPECT_EQ(
      app.for_testing().shell.status.message(),
      (StatusMessage{StatusMessage::Kind::error, "Add a local file or paste some text first."}));
  EXPECT_FALSE(app.for_testing().work.analysis_running());

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader opens the file.
  std::ofstream(path("e.txt")) << "198.51.100.9\n";
  app.for_testing().workspace.spawn_file_reader({path("e.txt")});
  settle();
  ASSERT_EQ(app.for_testing().work.staged.size(), 1u);
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            "Loaded 1 evidence source(s). Ready to analyze.");
  app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
  ASSERT_TRUE(app.for_testing().work.analysis_running());
  // The store travels with the job while the analysis runs, so the App has none until the worker
  // hands it back.
  EXPECT_FALSE(app.for_testing().work.store.has_value());
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            "Analyzing evidence in the background. The interface remains usable.");
  for (const AppAction& action : every_action(file)) {
    // The message is reset on each pass, so the notice found afterwards comes from this action and
    // not from the one before.
    app.for_testing().shell.status.set_notice("before");
    app.for_testing().workspace.request_action(action);
    EXPECT_EQ(app.for_testing().shell.status.message(),
              (StatusMessage{StatusMessage::Kind::notice, std::string(kWaitForOperation)}));
    // Refusing differs from parking: a refused action is forgotten and does not run once the
    // analysis ends.
    EXPECT_EQ(app.for_testing().work.parked, std::nullopt);
    EXPECT_FALSE(app.for_testing().shell.exit_confirmed);
    EXPECT_EQ(app.for_testing().work.review->title, "Mine");
  }
  app.for_testing().workspace.spawn_file_reader({path("e.txt")});
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            "The current evidence operation must finish before adding files.");
  // Closing the window now keeps it open and asks, instead of dropping the analysis.
  harness_.next.close_request = true;
  // The frame keeps the window open and asks to be drawn again after 100 ms, so the end of the
  // work can be noticed without any input from the user.
  testing::HeadlessFrame& closing = harness_.frame();
  EXPECT_TRUE(closing.close_cancelled);
  EXPECT_FALSE(closing.closed);
  EXPECT_EQ(closing.repaint_after, std::chrono::milliseconds(100));
  EXPECT_TRUE(app.for_testing().dialogs.busy_close_open);

  // The gate has to open first, as the worker cannot answer while it is held.
  release_analysis();
  settle();
  EXPECT_TRUE(app.for_testing().work.store.has_value());
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Imported 1 indicators; 0 issues.");
  EXPECT_EQ(app.for_testing().work.review->title,
            "Mine");  // the import title came from the given review
  EXPECT_EQ(app.for_testing().work.review->indicators.front().value, "198.51.100.9");
  // No case is open, so the imported review exists in memory alone and counts as unsaved.
  EXPECT_TRUE(app.for_testing().work.unsaved);
  EXPECT_EQ(app.for_testing().work.staged.size(), 1u);  // the staging area is what it was before
}

// The close dialog has two ways out, and both are tried on the same running analysis: Cancel,
// which must change nothing, and then waiting for the end.
TEST_F(AppActionsTest, ClosingDuringAnAnalysisAsksAndClosesOnlyOnceItHasFinished) {
  hold_analysis();
  App& app = start();
  app.for_testing().work.pasted_text = "198.51.100.9\n";
  app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
  ASSERT_TRUE(app.for_testing().work.analysis_running());
  // Requests a close and expects the dialog. The first frame refuses the close; two more let the
  // dialog appear before its button is looked up.
  auto ask = [&] {
    harness_.next.close_request = true;
    EXPECT_TRUE(harness_.frame().close_cancelled);
    harness_.frames(2);
    EXPECT_TRUE(harness_.item("Close when finished", "Work in progress"));
  };

  ask();
  ASSERT_TRUE(harness_.click_item("Cancel", "Work in progress"));
  EXPECT_FALSE(harness_.item("Close when finished"));
  EXPECT_TRUE(app.for_testing().work.analysis_running());

  ask();
  ASSERT_TRUE(harness_.click_item("Close when finished", "Work in progress"));
  EXPECT_EQ(app.for_testing().shell.status.message()->text, kClosesWhenFinished);
  harness_.next.close_request = true;  // asked again meanwhile: it still waits, without asking
  EXPECT_FALSE(harness_.frame().closed);
  harness_.frames(2);
  EXPECT_FALSE(harness_.item("Close when finished"));
  // Agreeing to wait is not yet an exit, so nothing is confirmed while the worker still runs.
  EXPECT_FALSE(app.for_testing().shell.exit_confirmed);

  // The finished analysis left an unsaved review: the exit asks about it as any exit does.
  release_analysis();
  // Once the result is in, the close that was waiting becomes an ordinary Exit request, and the
  // unsaved review causes it to be parked.
  settle();
  EXPECT_EQ(app.for_testing().work.review->indicators.front().value, "198.51.100.9");
  EXPECT_EQ(app.for_testing().work.parked, AppAction{AppAction::Exit{}});
  harness_.frames(2);
  ASSERT_TRUE(harness_.click_item("Discard", "Unsaved changes"));
  EXPECT_TRUE(app.for_testing().shell.exit_confirmed);
}

// The actions run in sequence on one App, each starting from the state the last one left: a review
// opened from its file, requests that must not disturb it, a new empty review, and the exit.
TEST_F(AppActionsTest, CleanActionsRunAtOnce) {
  const model::Review other = analysed("Other", "10.0.0.1 and evil.example.com");
  const std::filesystem::path file = review_file("other.json", other);
  App& app = start(analysed("Mine", "seen 203.0.113.7"));

  // The file is read and checked on a worker; the window goes on meanwhile.
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenReview{file}});
  // The request returns with the open still in progress, so the old review must not be expected to
  // be gone until settle().
  EXPECT_TRUE(app.for_testing().work.open_running());
  EXPECT_FALSE(app.for_testing().work.idle());
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Opening " + file.string() + "\u2026");
  settle();
  EXPECT_EQ(app.for_testing().work.review->id, other.id);
  EXPECT_EQ(app.for_testing().work.import_title, "Other");
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Opened " + file.string());
  // Opening a review focuses its first indicator, so a decision made right away has a target.
  EXPECT_EQ(app.for_testing().workbench_state.focused, other.indicators.front().id);

  // A case that does not exist gives an error and leaves the open review in place.
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenCase{"missing"}});
  EXPECT_EQ(app.for_testing().shell.status.message()->kind, StatusMessage::Kind::error);
  EXPECT_EQ(app.for_testing().work.review->id, other.id);

  app.for_testing().workspace.request_action(
      AppAction{AppAction::OpenCaseReview{"r"}});  // no case: nothing
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenSnapshot{"s"}});
  EXPECT_EQ(app.for_testing().work.review->id, other.id);

  // With nothing unsaved, the review is dropped without a question and the titles go back to their
  // default.
  app.for_testing().workspace.request_action(AppAction{AppAction::NewReview{}});
  EXPECT_FALSE(app.for_testing().work.review.has_value());
  EXPECT_EQ(app.for_testing().work.import_title, "Untitled review");
  EXPECT_EQ(app.for_testing().chrome.work_title(), "Untitled review");

  app.for_testing().workspace.request_action(AppAction{AppAction::Exit{}});
  EXPECT_TRUE(app.for_testing().shell.exit_confirmed);
  // The request just sets the confirmation; the window closes in the next frame.
  EXPECT_TRUE(harness_.frame().closed);
}

// The three files fail at different depths: one cannot be opened, one is not whole JSON, and one
// reads well but does not agree with its own sources.
TEST_F(AppActionsTest, AFailedOpenShowsTheLoadsOwnMessageAndLeavesTheWindowAsItWas) {
  // A review whose sources hold an indicator that the file no longer lists: it reads, and only
  // the deep check refuses it.
  model::Review thinned = analysed("Thinned", "10.0.0.1 and evil.example.com");
  // Removing the last of two indicators takes the domain off the list while the source text still
  // mentions it, which is the disagreement the expected message names.
  ASSERT_EQ(thinned.indicators.size(), 2u);
  thinned.indicators.pop_back();
  const std::filesystem::path incomplete = review_file("incomplete.json", thinned);
  const std::filesystem::path garbled = path("garbled.json");
  // The object is cut off after its first member, so the reader reaches the end of the file inside
  // it.
  std::ofstream(garbled) << "{\"schema_version\": 1, ";
  const std::filesystem::path missing = path("missing.json");
  struct Case {
    std::filesystem::path file;
    std::string message;
  };
  const Case cases[] = {
      {missing, "Open " + missing.string()},
      {garbled, "Read valid Tallyport JSON from " + garbled.string()},
      {incomplete,
       "This engine extracts the domain evil.example.com from the source notes.txt, which the "
       "review does not hold; import its sources again into a case and run `case reuse` from "
       "this review to carry its decisions over."},
  };
  // This review stays open through the failures; its id and title are what must survive them.
  const model::Review mine = analysed("Mine", "seen 203.0.113.7");
  App& app = start(mine);
  harness_.frames(2);
  const std::string title = app.for_testing().work.import_title;
  for (const Case& c : cases) {
    // The same App takes the failures one after another, so anything a failed open left behind
    // would show in the next.
    app.for_testing().workspace.request_action(AppAction{AppAction::OpenReview{c.file}});
    // Even the missing file starts an open: the failure is found by the worker and arrives with
    // settle().
    EXPECT_TRUE(app.for_testing().work.open_running()) << c.file;
    settle();
    EXPECT_EQ(app.for_testing().shell.status.message(),
              (StatusMessage{StatusMessage::Kind::error, c.message}));
    EXPECT_TRUE(app.for_testing().work.idle()) << c.file;
    EXPECT_EQ(app.for_testing().work.review->id, mine.id) << c.file;
    EXPECT_EQ(app.for_testing().work.import_title, title) << c.file;
    EXPECT_FALSE(app.for_testing().work.unsaved) << c.file;
  }
  // The window goes on: the next open succeeds and its review takes a decision.
  const model::Review other = analysed("Other", "10.0.0.1 and evil.example.com");
  const std::filesystem::path file = review_file("other.json", other);
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenReview{file}});
  settle();
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Opened " + file.string());
  EXPECT_EQ(app.for_testing().work.review->id, other.id);
  harness_.frame();
  // A real decision shows more than the matching id does: the review opened after the failures can
  // be worked on.
  make_dirty(app);
}

// Shows the two answers to the unsaved dialog, first dropping a parked NewReview and then going
// through with a parked Exit.
TEST_F(AppActionsTest, UnsavedDialogDiscardRunsTheParkedActionAndCancelDropsIt) {
  App& app = start(analysed("Mine", "seen 203.0.113.7"));
  make_dirty(app);
  app.for_testing().workspace.request_action(AppAction{AppAction::NewReview{}});
  harness_.frame();
  // The dialog was drawn in the frame before, so Escape reaches it and works as Cancel: the parked
  // action goes, the review stays.
  harness_.key(keys::kEscape);
  harness_.frame();
  EXPECT_EQ(app.for_testing().work.parked, std::nullopt);
  EXPECT_TRUE(app.for_testing().work.review.has_value());

  // Closing the window parks Exit; Discard closes it within the same frame.
  harness_.next.close_request = true;
  EXPECT_TRUE(harness_.frame().close_cancelled);
  EXPECT_EQ(app.for_testing().work.parked, AppAction{AppAction::Exit{}});
  harness_.frame();
  // "Discard" is the middle button of the dialog's right-aligned row.
  ImGuiWindow* dialog = ImGui::FindWindowByName("Unsaved changes");
  // The position below is computed from this window, so the test cannot go on without it.
  ASSERT_NE(dialog, nullptr);
  ImVec2 corner(dialog->Pos.x + dialog->Size.x, dialog->Pos.y + dialog->Size.y);
  const ImGuiStyle& style = ImGui::GetStyle();
  // A button is as wide as its label plus the frame padding on both sides.
  float save = ImGui::CalcTextSize("Save").x + style.FramePadding.x * 2;
  float discard = ImGui::CalcTextSize("Discard").x + style.FramePadding.x * 2;
  // Counts back from the lower right corner to the middle of the button. With a padding of 8, a
  // Save button 40 wide, a spacing of 8 and a Discard button 60 wide, the point lies 8 + 40 + 8 +
  // 30 = 86 to the left of the corner.
  ImVec2 at(corner.x - style.WindowPadding.x - save - style.ItemSpacing.x - discard / 2,
            corner.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2);
  // The close request is withdrawn first, so that the exit confirmed below results from the click.
  harness_.next.close_request = false;
  harness_.click(at);
  harness_.frame();
  EXPECT_FALSE(app.for_testing().shell.exit_confirmed);
  harness_.frame();  // a button acts on the release
  EXPECT_TRUE(app.for_testing().shell.exit_confirmed);
  EXPECT_FALSE(app.for_testing().work.unsaved);
}

// The job carries the store and the pasted text away with it, so a worker that ends without an
// answer takes them along. The App has to notice this, report it, and be able to run the same
// import again.
TEST_F(AppActionsTest, AWorkerThatDiesRestoresTheStagingAreaAndTheStore) {
  // std::exchange returns the old value and stores false, so the first run reads true and gives up
  // while the retry reads false and does the work.
  bool die = true;
  runner_ = [&die](AnalysisJob job, AnalysisChannel::Sender sender) {
    // Ends without answering the first time: the job and the sender go down with it.
    if (std::exchange(die, false)) return;
    analysis_worker(std::move(job), std::move(sender));
  };
  // The leading line breaks are there to show that the text survives both the failed run and the
  // import untrimmed.
  const std::string pasted = "\n\nbeacon to 192.0.2.44\n";
  App& app = start(analysed("Mine", "seen 203.0.113.7"));
  const std::string shown = app.for_testing().work.review->id;
  app.for_testing().work.pasted_text = pasted;
  app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
  settle();
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::error, std::string(kAnalysisWorkerStopped)}));
  // The review shown before the failed run is still the one on screen.
  EXPECT_EQ(app.for_testing().work.review->id, shown);
  EXPECT_EQ(app.for_testing().work.pasted_text, pasted);
  ASSERT_TRUE(app.for_testing().work.store.has_value());

  // The reopened store serves the retry; the source keeps the leading blank lines.
  app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
  settle();
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Imported 1 indicators; 0 issues.");
  // One source, not two: the failed run left nothing that the retry would add to.
  ASSERT_EQ(app.for_testing().work.review->sources.size(), 1u);
  EXPECT_EQ(app.for_testing().work.review->sources[0].content, pasted);
  EXPECT_EQ(app.for_testing().work.review->sources[0].name, "Pasted notes");
}

// A sidecar counts when its digest fits the file, its review id fits the review and its revision
// is acceptable. Otherwise the file opens just the same, but without a binding.
TEST_F(AppActionsTest, ASidecarBindsTheReviewOnlyWhileItDescribesThisFile) {
  const model::Review review = analysed("Bound", "seen 203.0.113.7");
  const std::filesystem::path file = review_file("review.tallyport.json", review);
  // The digest covers the bytes on disk, so any later change to the file puts the sidecar out of
  // force.
  const std::string digest = base::sha256_hex(read_file(file));
  struct Case {
    std::string name;
    service::TeamBinding sidecar;
    bool bound;
  };
  // Each row after the first differs from it in a single field, so a binding that appears there
  // points to the one check that failed to refuse it.
  const Case cases[] = {
      {"in force", {digest, "https://team.example", review.id, 3}, true},
      {"older file", {std::string(64, 'a'), "https://team.example", review.id, 3}, false},
      {"revision 0", {digest, "https://team.example", review.id, 0}, false},
      {"revision -1", {digest, "https://team.example", review.id, -1}, false},
      {"other review", {digest, "https://team.example", "another-id", 3}, false},
  };
  App& app = start();
  // The same file is opened on each pass with its sidecar overwritten. The row after the first
  // therefore also shows that opening a file clears the binding left by the open before.
  for (const Case& c : cases) {
    ASSERT_OK(service::write_team_binding_document(service::team_binding_path(file), c.sidecar));
    app.for_testing().workspace.request_action(AppAction{AppAction::OpenReview{file}});
    settle();
    EXPECT_EQ(app.for_testing().shell.status.message()->text, "Opened " + file.string()) << c.name;
    if (c.bound) {
      EXPECT_EQ(app.for_testing().team.investigations.team_binding,
                (ReviewBinding{"https://team.example", review.id, 3}))
          << c.name;
    } else {
      EXPECT_EQ(app.for_testing().team.investigations.team_binding, std::nullopt) << c.name;
    }
  }
  std::filesystem::remove(service::team_binding_path(file));
  // A sidecar that cannot be read is treated like one that does not apply.
  std::ofstream(service::team_binding_path(file)) << "not json";
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenReview{file}});
  settle();
  EXPECT_EQ(app.for_testing().team.investigations.team_binding, std::nullopt);
}

// Saves the same file twice, first bound and then unbound, because the second save has to clear
// away what the first one wrote.
TEST_F(AppActionsTest, SavingWritesTheSidecarOfABoundReviewAndRemovesAStaleOne) {
  model::Review review = analysed("Bound", "seen 203.0.113.7");
  // The id is copied before the review is moved into the App.
  const std::string id = review.id;
  App& app = start(std::move(review));
  const std::filesystem::path file = path("saved.json");
  const std::filesystem::path sidecar = service::team_binding_path(file);

  app.for_testing().team.investigations.team_binding = ReviewBinding{"https://team.example", id, 4};
  // Each save of a review outside a case asks the chooser, so one answer is queued for each.
  dialogs_->answers.push_back(file);
  ASSERT_TRUE(app.for_testing().workspace.save_review());
  auto written = service::read_team_binding_document(sidecar);
  ASSERT_OK(written);
  // The sidecar holds the digest of the file as saved, which is what lets a later open find the
  // binding in force.
  EXPECT_EQ(written->digest, base::sha256_hex(read_file(file)));
  EXPECT_EQ(written->revision, 4);
  EXPECT_EQ(dialogs_->default_names, std::vector<std::string>{"review.tallyport.json"});
  EXPECT_EQ(dialogs_->filters, std::vector<std::string>{"Tallyport review|json"});

  app.for_testing().team.investigations.team_binding = std::nullopt;
  dialogs_->answers.push_back(file);
  ASSERT_TRUE(app.for_testing().workspace.save_review());
  // Left in place, the old sidecar would go on naming a binding that the review no longer has.
  EXPECT_FALSE(std::filesystem::exists(sidecar));
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            "Review saved and indexed at " + file.string());

  // A dismissed chooser saves nothing and says nothing; no chooser at all says so.
  app.for_testing().shell.status.set_notice("before");
  // Both queued answers are used up, so the chooser now behaves as if it had been dismissed.
  EXPECT_FALSE(app.for_testing().workspace.save_review());
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "before");
  dialogs_->unavailable = true;
  EXPECT_FALSE(app.for_testing().workspace.save_review());
  EXPECT_EQ(app.for_testing().shell.status.message()->text, kNoFileChooser);
}

// Walks through the targets a decision can have (the focused row, the checked rows, a row that is
// gone) and checks after the changes that the counts still add up to three.
TEST_F(AppActionsTest, DecisionsFollowTheTargetsAndKeepTheCountsInStep) {
  App& app = start(analysed("Mine", "seen 203.0.113.7 and 198.51.100.1 and evil.example.com"));
  // A reference into the open review, which holds as long as decisions change that review in place
  // and no other is opened.
  const std::vector<model::Indicator>& indicators = app.for_testing().work.review->indicators;
  ASSERT_EQ(indicators.size(), 3u);
  app.for_testing().workbench_state.reason_text = "seen in the proxy log";
  app.for_testing().workbench.apply_decision(model::DecisionState::keep);  // the focused first row
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "1 indicator kept.");
  // Keeping a row that is already kept must not count it twice: there is still one kept and two
  // pending.
  app.for_testing().workbench.apply_decision(model::DecisionState::keep);
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "1 indicator kept.");
  EXPECT_EQ(app.for_testing().work.index.kept, 1u);
  EXPECT_EQ(app.for_testing().work.index.pending, 2u);
  // Checked rows take precedence over the focused one. The first goes from kept to excluded and
  // the second from pending to excluded, which leaves 0 kept and 2 excluded.
  app.for_testing().workbench_state.checked = {indicators[0].id, indicators[1].id};
  app.for_testing().workbench.apply_decision(model::DecisionState::exclude);
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "2 indicators excluded.");
  EXPECT_EQ(app.for_testing().work.index.kept, 0u);
  EXPECT_EQ(app.for_testing().work.index.excluded, 2u);
  EXPECT_EQ(app.for_testing().work.review->indicators[1].decision.reason, "seen in the proxy log");
  app.for_testing().workbench.apply_decision(model::DecisionState::needs_review);
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "2 indicators returned to pending.");
  // A checked row that no longer exists gives an error; the decision does not fall back to the
  // focused row.
  app.for_testing().workbench_state.checked = {"not-here"};
  app.for_testing().workbench.apply_decision(model::DecisionState::keep);
  EXPECT_EQ(
      app.for_testing().shell.status.message(),
      (StatusMessage{StatusMessage::Kind::error, "The selection is no longer in this review."}));
  // Nothing is checked, so the focused row is the target again, and the reason is one byte over
  // the limit of 8,000. The refusal comes before any change, so the three rows stay pending.
  app.for_testing().workbench_state.checked = std::set<std::string>{};
  app.for_testing().workbench_state.reason_text = std::string(8001, 'r');
  app.for_testing().workbench.apply_decision(model::DecisionState::keep);
  EXPECT_EQ(
      app.for_testing().shell.status.message(),
      (StatusMessage{StatusMessage::Kind::error, "Decision reasons are limited to 8,000 bytes"}));
  EXPECT_EQ(app.for_testing().work.index.pending, 3u);

  // The E key decides the focused row.
  app.for_testing().workbench_state.reason_text = "";
  // The first frame draws the window, and the key pressed after it takes effect in the second.
  harness_.frame();
  harness_.key(keys::letter('E'));
  harness_.frame();
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "1 indicator excluded.");
  EXPECT_TRUE(app.for_testing().work.unsaved);
}

// While a case is open, an import and a save go into that case instead of a file, so the tests
// look for the result in the case and for a chooser that was not used.
TEST_F(AppActionsTest, ACaseReviewIsSavedIntoTheCaseAndTheNextImportIsTitledAfterIt) {
  const std::string case_id = create_case("Incident 42");
  App& app = start();
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenCase{case_id}});
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Case opened.");
  EXPECT_FALSE(app.for_testing().work.review.has_value());
  // The case gives the title for the next import, and the review created below takes it over.
  EXPECT_EQ(app.for_testing().work.import_title, "Incident 42 \u2014 next review");
  app.for_testing().work.pasted_text = "c2 at 203.0.113.80";
  app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
  settle();
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Imported 1 indicators; 0 issues.");
  EXPECT_FALSE(app.for_testing().work.unsaved);  // the import saved the case
  EXPECT_EQ(app.for_testing().chrome.work_title(),
            "Incident 42  /  Incident 42 \u2014 next review");
  // The list of cases is brought up to date by the import as well, without the case being opened
  // again.
  ASSERT_EQ(app.for_testing().cases.cases.size(), 1u);
  EXPECT_EQ(app.for_testing().cases.cases[0].reviews, 1u);

  app.for_testing().workbench.apply_decision(model::DecisionState::exclude);
  // The star at the end marks a change that has not been saved.
  EXPECT_EQ(app.for_testing().chrome.work_title(),
            "Incident 42  /  Incident 42 \u2014 next review *");
  ASSERT_TRUE(app.for_testing().workspace.save_review());
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Review saved to this case.");
  EXPECT_FALSE(app.for_testing().work.unsaved);
  // No name was ever offered to a file chooser, so the save did not open one.
  EXPECT_TRUE(dialogs_->default_names.empty());
  // Saving replaces the review in the case; a second copy would make the count two.
  ASSERT_EQ(app.for_testing().work.open_case->reviews.size(), 1u);
  EXPECT_EQ(app.for_testing().work.open_case->reviews[0].indicators[0].decision.state,
            model::DecisionState::exclude);
}

// The limit applies to the staged sources and the new ones together: 199 + 5 = 204 is over 200.
// The second folder is refused as a whole, rather than its first file being taken to fill the last
// place.
TEST_F(AppActionsTest, TheLoaderCountsWhatIsStagedAgainstTheSourceLimit) {
  auto folder = [&](std::string_view name, int files) {
    const std::filesystem::path dir = path(name);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < files; ++i) {
      // The remainder keeps the last part of the address at 249 or below, so each file holds a
      // valid address.
      std::ofstream(dir / fmt::format("{:03}.txt", i)) << "host 198.51.100." << i % 250 << "\n";
    }
    return dir;
  };
  App& app = start();
  app.for_testing().workspace.spawn_file_reader({folder("first", 199)});
  settle();
  ASSERT_EQ(app.for_testing().work.staged.size(), 199u)
      << app.for_testing().shell.status.message()->text;
  app.for_testing().workspace.spawn_file_reader({folder("second", 5)});
  settle();
  EXPECT_EQ(app.for_testing().shell.status.message()->kind, StatusMessage::Kind::error);
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Evidence import exceeds 200 sources");
  EXPECT_EQ(app.for_testing().work.staged.size(), 199u);
}

// Calls the analysis directly, without the App or a worker, so that the profile can be followed
// from the job into the stored case.
TEST_F(AppActionsTest, AnImportIntoACaseStoresTheProfileChosenForIt) {
  const std::string case_id = create_case("Incident 42");
  auto store = service::open_store(data_dir());
  ASSERT_OK(store);
  service::StoreContext services{testing::test_engine(), base::system_clock()};
  auto opened = service::open_case(*store, case_id, services);
  ASSERT_OK(opened);
  // The profile differs from the default in its id, its name and one rule, so a case that kept the
  // default cannot pass as equal.
  model::Profile chosen = model::Profile::default_profile();
  chosen.id = "quick-triage";
  chosen.name = "Quick triage";
  chosen.require_all_reviewed = false;
  // The values follow the order of the members of AnalysisJob. The store moves into the job here,
  // so the test reaches it through job.store from now on.
  AnalysisJob job{std::move(*store),
                  {},
                  "c2 beacon to 203.0.113.9",
                  "Pasted notes",
                  model::InputFormat::text,
                  chosen,
                  "Next",
                  *opened,
                  &testing::test_engine(),
                  &base::system_clock()};
  auto result = analyse_job(job);
  // On failure the result holds a message instead, which is printed with the assertion.
  ASSERT_TRUE(std::holds_alternative<AnalysisSuccess>(result)) << std::get<std::string>(result);
  const AnalysisSuccess& success = std::get<AnalysisSuccess>(result);
  ASSERT_TRUE(success.updated_case.has_value());
  EXPECT_EQ(success.updated_case->profile, chosen);
  // The case is read from the store again, because the copy returned by the analysis would look
  // right even if nothing had been written.
  auto stored = service::open_case(job.store, case_id, services);
  ASSERT_OK(stored);
  EXPECT_EQ(stored->profile, chosen);
  EXPECT_EQ(stored->reviews.size(), 1u);
}

}  // namespace
}  // namespace tallyport::gui
