// Workers that are still running when the window goes: they own what they touch, hand nothing
// back to a freed App, and release the store they were lent.

#include <gtest/gtest.h>

#include "gui/app_fixture.h"

namespace tallyport::gui {
namespace {

using AppLifetimeTest = testing::AppTest;

TEST_F(AppLifetimeTest, WorkersThatOutliveTheAppTouchNothingOfItAndReleaseTheStore) {
  auto gate = gate_;
  runner_ = [gate](AnalysisJob job, AnalysisChannel::Sender sender) {
    gate->wait();
    analysis_worker(std::move(job), std::move(sender));
  };
  update_checker_ = [gate] {
    gate->wait();
    return updates::UpdateResult(std::optional<updates::UpdateOffer>());
  };
  {
    testing::Harness window;
    App& app = window.start(options(testing::analysed("Mine", "seen 203.0.113.7")));
    window.frame();  // the update check starts
    app.for_testing().work.pasted_text = "c2 beacon to 198.51.100.23";
    app.for_testing().workspace.request_action(AppAction{AppAction::Analyze{}});
    ASSERT_TRUE(app.for_testing().work.analysis_running());
    window.frame();
    EXPECT_EQ(threads_->running(), 2);
    // The data directory stays locked by the worker that holds the store.
    EXPECT_FALSE(service::open_store(data_dir()));
  }
  // The App and its GUI context are gone; the workers finish, send into closed channels and
  // wake a waker whose loop has ended.
  gate_->release();
  threads_->wait_all();
  EXPECT_EQ(threads_->running(), 0);
  EXPECT_OK(service::open_store(data_dir()));
}

}  // namespace
}  // namespace tallyport::gui
