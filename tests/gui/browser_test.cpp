#include "gui/browser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace tallyport::gui {
namespace {

// Frame starts until every started browser has been seen to end (10 s at most).
void reap_until_none_run(LaunchedBrowsers& browsers) {
  for (int i = 0; i < 1000 && browsers.running() > 0; ++i) {
    browsers.reap_ended();
    if (browsers.running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(LaunchedBrowsersIntegrationTest, EndedBrowsersAreReapedAtAFrameStartAndRunningOnesKept) {
  LaunchedBrowsers browsers;
  ASSERT_OK(browsers.launch({"sleep", {"0.5"}}));
  ASSERT_OK(browsers.launch({"true", {"https://team.example/"}}));
  EXPECT_EQ(browsers.running(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  browsers.reap_ended();
  EXPECT_EQ(browsers.running(), 1u);  // the sleeping one, not waited for
  reap_until_none_run(browsers);
  EXPECT_EQ(browsers.running(), 0u);
  // Nothing is left for anyone to reap.
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto missing = browsers.launch({"tallyport-no-such-browser", {"https://team.example/"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(),
            "Could not start tallyport-no-such-browser: No such file or directory");
  EXPECT_EQ(browsers.running(), 0u);
  EXPECT_EQ(browsers.open("file:///etc/passwd").error().to_string(),
            "Only http and https links can be opened");
}

}  // namespace
}  // namespace tallyport::gui
