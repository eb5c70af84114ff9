// The Cases view: creating cases, listing them and opening their reviews, and a publication
// from the desktop that is byte for byte the command line's.

#include "gui/views/cases_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/time.h"
#include "gui/app_fixture.h"
#include "service/case_store.h"
#include "service/store_context.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using testing::analysed;
using testing::read_file;

// Gives the tests a start in the Cases view, reached through its tab as a user would, and a
// shortcut for filling in the case name. The store underneath is a real one in the fixture's data
// directory.
class CasesViewTest : public testing::AppTest {
 protected:
  App& start_in_cases(std::optional<model::Review> review = std::nullopt) {
    App& app = start(std::move(review));
    harness_.frames(2);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns an App.
    EXPECT_TRUE(harness_.click_item("Cases", "##top_panel"));
    EXPECT_EQ(app.for_testing().shell.view, View::cases);
    return app;
  }
  std::optional<ProbedItem> item(std::string_view label) { return harness_.item(label); }
  void name_case(App& app, std::string name) {
    // The name goes straight into the dialog state, so a frame must follow: the buttons' disabled
    // state is worked out while drawing.
    app.for_testing().dialogs.case_name = std::move(name);
    harness_.frame();
  }
};

TEST(CaseCountLabelTest, SingularOnlyForOne) {
  EXPECT_EQ(case_count_label(0), "0 cases");
  EXPECT_EQ(case_count_label(1), "1 case");
  EXPECT_EQ(case_count_label(2), "2 cases");
}

TEST_F(CasesViewTest, CreateNeedsANameAndKeepsTheFieldWhenTheStoreRefusesIt) {
  App& app = start_in_cases();
  ASSERT_TRUE(item("Create case").has_value());
  EXPECT_TRUE(item("Create case")->disabled);
  // Blanks alone count as no name, so the button stays disabled.
  name_case(app, "   ");
  EXPECT_TRUE(item("Create case")->disabled);

  // One byte over the limit of 200. The button looks only for a name that is not blank, so this
  // one reaches the store and the refusal comes from there.
  const std::string long_name(201, 'n');
  name_case(app, "  " + long_name + "  ");
  ASSERT_FALSE(item("Create case")->disabled);
  ASSERT_TRUE(harness_.click_item("Create case"));
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::error, "Case names must be from 1 to 200 bytes."}));
  // The field keeps even the surrounding spaces, so the user can correct what was typed.
  EXPECT_EQ(app.for_testing().dialogs.case_name, "  " + long_name + "  ");
  EXPECT_TRUE(app.for_testing().cases.cases.empty());

  name_case(app, "  Phishing wave  ");
  ASSERT_TRUE(harness_.click_item("Create case"));
  EXPECT_EQ(app.for_testing().shell.status.message(),
            (StatusMessage{StatusMessage::Kind::notice, "Case created."}));
  ASSERT_EQ(app.for_testing().cases.cases.size(), 1u);
  // The spaces are trimmed on the way to the store, not in the field.
  EXPECT_EQ(app.for_testing().cases.cases[0].name, "Phishing wave");
  ASSERT_TRUE(app.for_testing().work.open_case.has_value());
  EXPECT_TRUE(app.for_testing().work.open_case->reviews.empty());
  EXPECT_EQ(app.for_testing().dialogs.case_name, "");
  EXPECT_EQ(app.for_testing().shell.view, View::review);
}

TEST_F(CasesViewTest, CreatingFromTheShownReviewStoresACopyAndOpensTheCase) {
  App& app = start_in_cases(analysed("Proxy logs", "seen 203.0.113.7 and 198.51.100.2"));
  // The reason is set first because applying the decision records it. The decision leaves the
  // review unsaved, so the later check can show that storing the copy clears that mark.
  app.for_testing().workbench_state.reason_text = "seen in the proxy log";
  app.for_testing().workbench.apply_decision(model::DecisionState::keep);
  ASSERT_TRUE(app.for_testing().work.unsaved) << app.for_testing().shell.status.message()->text;
  name_case(app, "Proxy");
  ASSERT_TRUE(harness_.click_item("Create from current review"));
  ASSERT_TRUE(app.for_testing().work.open_case.has_value());
  ASSERT_EQ(app.for_testing().work.open_case->reviews.size(), 1u);
  // Comparing whole indicators covers the decision and its reason as well, not just the values
  // found.
  EXPECT_EQ(app.for_testing().work.open_case->reviews[0].indicators,
            app.for_testing().work.review->indicators);
  EXPECT_FALSE(app.for_testing().work.unsaved);
  EXPECT_EQ(app.for_testing().shell.view, View::review);
  EXPECT_EQ(app.for_testing().chrome.work_title(), "Proxy  /  Proxy logs");

  // The history lists it; opening it from there goes through the actions.
  ASSERT_TRUE(harness_.click_item("Cases", "##top_panel"));
  harness_.frame();
  std::vector<ProbedItem> opens;
  // Collected by shown text because both tables have a button reading "Open"; a lookup by label
  // alone could not tell them apart.
  for (const ProbedItem& found : harness_.probe.items()) {
    if (found.shown() == "Open") opens.push_back(found);
  }
  ASSERT_EQ(opens.size(), 2u);  // the case row and the review row
  // The two buttons belong to different windows, so each table is a list of its own.
  EXPECT_NE(opens[0].window, opens[1].window);
}

TEST_F(CasesViewTest, AFailedReviewCopyLeavesTheEmptyCaseListedAndOpensNothing) {
  model::Review review = analysed("Broken", "seen 203.0.113.7");
  // A fingerprint that does not match the evidence makes the store refuse the review. The case has
  // been created by then, so this reaches the failure between the two steps.
  review.indicators[0].decision.context_fingerprint = "not the evidence";
  App& app = start_in_cases(std::move(review));
  name_case(app, "Will stay empty");
  ASSERT_TRUE(harness_.click_item("Create from current review"));
  EXPECT_EQ(app.for_testing().shell.status.message()->kind, StatusMessage::Kind::error);
  EXPECT_FALSE(app.for_testing().work.open_case.has_value());
  ASSERT_EQ(app.for_testing().cases.cases.size(), 1u);
  // The case is not rolled back: it stays in the list with no reviews, and nothing is opened in
  // its place.
  EXPECT_EQ(app.for_testing().cases.cases[0].reviews, 0u);
  EXPECT_EQ(app.for_testing().dialogs.case_name, "Will stay empty");
  EXPECT_EQ(app.for_testing().shell.view, View::cases);
}

// A case made, a review saved into it, compared and published from the desktop gives the same
// bundle as `tallyport case publish` run on the same case at the same instant with the same
// release identifier.
// A list of 40 cases, of which the view shows a few, is one stop of Tab, a list the keys walk:
// End reaches the last case's Open, drawn and scrolled into view though only the rows in view
// are drawn, and Enter opens that case; Home comes back to the first; Tab from a row goes on
// past the list.
TEST_F(CasesViewTest, ALongListOfCasesIsOneStopThatTheKeysWalk) {
  {
    // The cases are written through the service before the App exists, and the store is released
    // at the end of this scope, so the App finds them when it loads its list.
    auto store = service::open_store(data_dir());
    ASSERT_OK(store);
    const service::StoreContext services{testing::test_engine(), base::system_clock()};
    for (int i = 0; i < 40; ++i) {
      ASSERT_OK(service::create_case(*store, fmt::format("Case {:02}", i),
                                     model::Profile::default_profile(), services));
    }
  }
  App& app = start_in_cases();
  ASSERT_EQ(app.for_testing().cases.cases.size(), 40u);
  const auto in_rows = [&] {
    // ImGui builds a child window's name from its parent's name, its own and an ID, so the table
    // is recognised by searching within the name.
    const std::optional<ProbedItem> at = harness_.focused_item();
    return at && at->window.find("##case_table") != std::string::npos;
  };
  // Tab is pressed only until the focus enters the table; the limit of 60 makes a list that cannot
  // be reached fail below rather than hang.
  for (int i = 0; i < 60 && !in_rows(); ++i) harness_.tab();
  ASSERT_TRUE(in_rows());
  const ImGuiID first = harness_.focused();
  // Fewer than 40 buttons on screen proves that the last row was not drawn yet, so End has to
  // bring it in and not merely move the focus.
  EXPECT_LT(harness_.shown("Open", "##case_table"), 40u) << "the list holds more than it shows";
  harness_.press(keys::kEnd);
  ASSERT_TRUE(in_rows());
  EXPECT_NE(harness_.focused(), first);
  EXPECT_TRUE(testing::Harness::in_view(*harness_.focused_item()));
  const ImGuiID last = harness_.focused();
  harness_.press(keys::kHome);
  EXPECT_EQ(harness_.focused(), first);
  EXPECT_TRUE(testing::Harness::in_view(*harness_.focused_item()));
  // A single Tab from the first row must leave the table; with one stop for each row it would land
  // on the second.
  harness_.tab();
  EXPECT_FALSE(in_rows()) << "past the list";
  // Returns to the list and to its last row, so that Enter below has a known case to open.
  harness_.tab(true);
  harness_.press(keys::kEnd, true);
  EXPECT_EQ(harness_.focused(), last);
  // Taken before Enter, so the expectation does not depend on what opening a case does to the
  // list.
  const std::string last_case = app.for_testing().cases.cases.back().id;
  harness_.press(keys::kEnter);
  ASSERT_TRUE(app.for_testing().work.open_case);
  EXPECT_EQ(app.for_testing().work.open_case->id, last_case);
}

// Runs in three stages: a first session builds the case and saves its review, the command line
// publishes from a copy of the store, and a second session publishes from the original. The
// command line goes first because its release supplies the instant and the identifier that the
// second session must reuse.
TEST_F(CasesViewTest, PublicationMatchesTheCommandLineBundleIntegration) {
  std::string case_id;
  std::string review_id;
  {
    App& app = start_in_cases(analysed("Proxy logs", "beacon 203.0.113.7 and 198.51.100.2"));
    // The identifiers are copied to variables outside this scope, since the session ends with it
    // and the later stages need them.
    review_id = app.for_testing().work.review->id;
    name_case(app, "Proxy");
    ASSERT_TRUE(harness_.click_item("Create from current review"));
    case_id = app.for_testing().work.open_case->id;
    app.for_testing().workbench_state.checked = {app.for_testing().work.review->indicators[0].id,
                                                 app.for_testing().work.review->indicators[1].id};
    app.for_testing().workbench_state.reason_text = "beacon in the proxy log";
    app.for_testing().workbench.apply_decision(model::DecisionState::keep);
    // The baseline is the stored copy of this same review. Comparing before saving leaves the two
    // kept indicators as the differences, hence 2.
    app.for_testing().workbench_state.baseline_id = review_id;
    app.for_testing().workbench.compare_with_baseline();
    ASSERT_TRUE(app.for_testing().workbench_state.comparison.has_value());
    EXPECT_EQ(app.for_testing().workbench_state.comparison->decisions_changed.size(), 2u);
    ASSERT_TRUE(app.for_testing().workspace.save_review());
    EXPECT_EQ(app.for_testing().shell.status.message()->text, "Review saved to this case.");
    // The session ends before its directory is copied, so the copy is taken from a store at rest
    // and the harness is free to start again.
    harness_.stop();
  }

  // The command line publishes a copy of the store.
  const std::filesystem::path copy = path("copy");
  // Copied before anything is published, so both sides start from the same case without releases.
  std::filesystem::copy(data_dir(), copy, std::filesystem::copy_options::recursive);
  // The lock file belongs to the original store; the copy starts without it.
  std::filesystem::remove(copy / ".tallyport.lock");
  base::SpawnOptions spawn;
  // Kept in a file so that the command's own output can be shown if it fails.
  spawn.stdout_path = path("published.json");
  auto outcome = base::run_process(TALLYPORT_BINARY_DIR "/tallyport",
                                   {"--data-dir", copy.string(), "case", "publish", case_id,
                                    "--review-id", review_id, "-o", path("cli.zip").string()},
                                   spawn, {});
  ASSERT_OK(outcome);
  ASSERT_TRUE(outcome->succeeded()) << read_file(path("published.json"));
  auto published = service::read_case_document(copy / "cases" / (case_id + ".json"));
  ASSERT_OK(published);
  ASSERT_EQ(published->releases.size(), 1u);
  const model::ReleaseRecord release = published->releases[0];

  auto instant = base::parse_rfc3339(release.created_at);
  ASSERT_OK(instant);
  base::FixedClock clock(*instant);
  // The clock and the identifier source are replaced before start(), so that the second session
  // publishes with the command line's values. Either one left as it was would change the release
  // record and break the comparison of bytes.
  clock_ = &clock;
  new_id_ = [id = release.id] { return id; };
  App& app = start();
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenCase{case_id}});
  ASSERT_EQ(app.for_testing().work.review->id, review_id);
  app.for_testing().dialogs.publish_open = true;
  harness_.frames(2);
  // The answer is queued before the click, because publishing asks for a destination while the
  // click is being handled.
  dialogs_->answers.push_back(path("desktop.zip"));
  ASSERT_TRUE(harness_.click_item("Publish…", "Publish review"));

  EXPECT_EQ(
      app.for_testing().shell.status.message(),
      (StatusMessage{StatusMessage::Kind::notice, "Published " + path("desktop.zip").string() +
                                                      ". Bundle SHA-256: " + release.sha256}));
  // Compares the archives as raw bytes, so entry order and stored times have to agree as well as
  // the contents.
  EXPECT_EQ(read_file(path("desktop.zip")), read_file(path("cli.zip")));
  EXPECT_FALSE(app.for_testing().work.unsaved);
  ASSERT_EQ(app.for_testing().cases.cases.size(), 1u);
  EXPECT_EQ(app.for_testing().cases.cases[0].releases, 1u);
  ASSERT_EQ(app.for_testing().work.open_case->releases.size(), 1u);
  const model::ReleaseRecord& made = app.for_testing().work.open_case->releases[0];
  EXPECT_EQ(made.id, release.id);
  EXPECT_EQ(made.created_at, release.created_at);
  EXPECT_EQ(made.sha256, release.sha256);
  EXPECT_EQ(made.snapshot, release.snapshot);
  // The name comes from the chosen file, so here the record differs from the command line's, which
  // was written to cli.zip.
  EXPECT_EQ(made.bundle_name, "desktop.zip");

  // The publication is listed and its snapshot opens read-only.
  ASSERT_TRUE(harness_.click_item("Cases", "##top_panel"));
  // The first 16 characters of the timestamp reach to the minute: 2030-01-02T03:04:05Z would show
  // as 2030-01-02T03:04.
  const std::string section = "desktop.zip   " + release.created_at.substr(0, 16);
  ASSERT_TRUE(harness_.click_item(section));
  ASSERT_TRUE(harness_.click_item("Open snapshot"));
  EXPECT_EQ(app.for_testing().shell.view, View::review);
  // An open snapshot is identified by its release's creation time; an empty value means an
  // ordinary working review.
  EXPECT_EQ(app.for_testing().work.viewed_snapshot, release.created_at);
  EXPECT_EQ(app.for_testing().shell.status.message()->text, "Published snapshot opened read-only.");

  // A case made from the snapshot holds a working copy of it.
  ASSERT_TRUE(harness_.click_item("Cases", "##top_panel"));
  name_case(app, "From the snapshot");
  ASSERT_TRUE(harness_.click_item("Create from current review"));
  // The new case switches from the snapshot to its own copy, so the read-only mark has to go while
  // the indicators and their decisions stay the same.
  EXPECT_EQ(app.for_testing().work.viewed_snapshot, std::nullopt);
  ASSERT_EQ(app.for_testing().work.open_case->reviews.size(), 1u);
  EXPECT_EQ(app.for_testing().work.open_case->reviews[0].indicators, release.snapshot.indicators);
}

}  // namespace
}  // namespace tallyport::gui
