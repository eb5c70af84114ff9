// Text typed into the desktop's fields reaches the saved review byte for byte, and a saved
// review is found again by the command line's history search.

#include <gtest/gtest.h>

#include "base/process.h"
#include "gui/app_fixture.h"
#include "service/review_service.h"
#include "support/test_executor.h"

namespace tallyport::gui {
namespace {

using testing::AppTest;
using testing::read_file;

// history_find runs the command line as a separate process, so it sees only what the window has
// written to the data directory, not what the app holds in memory.
class SaveRoundTripTest : public AppTest {
 protected:
  // What `tallyport history find` prints for one indicator over the test's data directory.
  std::string history_find(std::string_view kind, std::string_view value) {
    base::SpawnOptions spawn;
    // The output goes to a file that is read back whole after the program has ended.
    spawn.stdout_path = path("found.json");
    auto outcome = base::run_process(TALLYPORT_BINARY_DIR "/tallyport",
                                     {"--data-dir", data_dir().string(), "history", "find",
                                      std::string(kind), std::string(value)},
                                     spawn, {});
    EXPECT_OK(outcome);
    EXPECT_TRUE(outcome && outcome->succeeded());
    return read_file(path("found.json"));
  }
};

TEST_F(SaveRoundTripTest, TypedTitleAndPasteSurviveTheFieldsAndTheSaveByteForByte) {
  // Format directives, an emoji and a CJK ideograph beyond the Basic Multilingual Plane.
  const std::string title = "%n%s \xF0\x9F\x98\x80 \xF0\xA0\x80\x8B incident";
  // The address gives the analysis an indicator to find beside the awkward characters.
  const std::string pasted = "%n%s \xF0\x9F\x98\x80 \xF0\xA0\x80\x8B beacon 203.0.113.7";
  App& app = start();
  app.for_testing().workspace.new_import();
  harness_.frame();  // the dialog appears with the title field focused
  harness_.frame();
  // Ctrl+A selects what the title field already holds, so the typed title replaces it and the
  // exact comparison below can hold.
  harness_.key(keys::letter('A'), true);
  harness_.frame();
  harness_.type(title);
  harness_.frame();
  EXPECT_EQ(app.for_testing().work.import_title, title);
  // Tab goes from control to control in their order, past the buttons and lists between.
  const auto tab_to = [&](std::string_view field) {
    // Looks for the active item, not just a focused one, because typed text goes to the active
    // field. The item is looked up again after each Tab, and ten misses give false.
    for (int i = 0; i < 10; ++i) {
      harness_.key(keys::kTab);
      harness_.frames(2);
      const std::optional<ProbedItem> item = harness_.item(field);
      if (item && ImGui::GetActiveID() == item->id) return true;
    }
    return false;
  };
  // Stops at the name field without typing, so the source keeps the name "Pasted notes" that is
  // checked at the end.
  ASSERT_TRUE(tab_to("##paste_name"));
  ASSERT_TRUE(tab_to("##pasted"));
  harness_.type(pasted);
  harness_.frame();
  harness_.frame();
  ASSERT_EQ(app.for_testing().work.pasted_text, pasted);

  app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
  settle();
  ASSERT_TRUE(app.for_testing().work.review.has_value());
  EXPECT_FALSE(app.for_testing().dialogs.import_open);
  // The answer is queued before Ctrl+S, since the chooser asks for it while the save is being
  // handled.
  dialogs_->answers.push_back(path("saved.json"));
  harness_.key(keys::letter('S'), true);
  harness_.frame();
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            "Review saved and indexed at " + path("saved.json").string());

  // Reads the file back through the service, so the comparison covers writing and parsing and not
  // the app's own copy.
  auto saved =
      service::read_review_document(path("saved.json"), tallyport::testing::test_executor());
  ASSERT_OK(saved);
  EXPECT_EQ(saved->title, title);
  ASSERT_EQ(saved->sources.size(), 1u);
  EXPECT_EQ(saved->sources[0].content, pasted);
  EXPECT_EQ(saved->sources[0].name, "Pasted notes");
}

TEST_F(SaveRoundTripTest, ADecisionSavedToAFileIsFoundByHistoryFindIntegration) {
  std::string review_id;
  {
    // A window local to this block is gone before history_find opens the same data directory.
    testing::Harness window;
    std::filesystem::create_directories(data_dir());
    // The stream is a temporary that closes at the end of the statement, so the marker is on disk
    // before the window starts.
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    App& app = window.start(options(testing::analysed("Proxy", "seen 203.0.113.7")));
    // Copied out, because the app does not outlast the block.
    review_id = app.for_testing().work.review->id;
    app.for_testing().workbench_state.reason_text = "beacon in the proxy log";
    window.frame();
    window.key(keys::letter('K'));
    window.frame();
    ASSERT_EQ(app.for_testing().shell.status.message()->text, "1 indicator kept.");
    dialogs_->answers.push_back(path("kept.json"));
    ASSERT_TRUE(app.for_testing().workspace.save_review());
    ASSERT_EQ(app.for_testing().shell.status.message()->text,
              "Review saved and indexed at " + path("kept.json").string());
  }
  const std::string found = history_find("ipv4", "203.0.113.7");
  // The quotes make the id match as a whole JSON string, not as part of a longer one.
  EXPECT_NE(found.find("\"" + review_id + "\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"keep\""), std::string::npos) << found;
}

TEST_F(SaveRoundTripTest, ADecisionInACaseSavedAsACopyIsFoundByHistoryFindIntegration) {
  const std::string case_id = create_case("Incident 42");
  std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
  std::string review_id;
  {
    testing::Harness window;
    App& app = window.start(options());
    // The case is opened before the analysis, so the new review belongs to it and a plain save
    // goes there.
    app.for_testing().workspace.request_action(AppAction{AppAction::OpenCase{case_id}});
    app.for_testing().work.pasted_text = "c2 beacon to 198.51.100.77";
    app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
    // The frames must be drawn on this local window for its app to take in the worker's result.
    // The loop gives up after about ten seconds, and the assertion below reports it.
    for (int i = 0; i < 2000 && app.for_testing().work.analysis_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      window.frame();
    }
    ASSERT_TRUE(app.for_testing().work.review.has_value());
    review_id = app.for_testing().work.review->id;
    window.frame();
    window.key(keys::letter('E'));
    window.frame();
    ASSERT_EQ(app.for_testing().shell.status.message()->text, "1 indicator excluded.");
    // Save writes into the case, which the history index does not see; a saved copy is indexed.
    ASSERT_TRUE(app.for_testing().workspace.save_review());
    EXPECT_EQ(app.for_testing().shell.status.message()->text, "Review saved to this case.");
    // Queued only now: the save into the case needed no file name, while save_review_file() asks
    // for one even with a case open.
    dialogs_->answers.push_back(path("copy.json"));
    ASSERT_TRUE(app.for_testing().workspace.save_review_file());
    ASSERT_EQ(app.for_testing().shell.status.message()->text,
              "Review saved and indexed at " + path("copy.json").string());
  }
  // The index must give the decision under the same review id, although the review itself lives in
  // the case and only its copy was indexed.
  const std::string found = history_find("ipv4", "198.51.100.77");
  EXPECT_NE(found.find("\"" + review_id + "\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"exclude\""), std::string::npos) << found;
}

}  // namespace
}  // namespace tallyport::gui
