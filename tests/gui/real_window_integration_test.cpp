// The desktop's own window under Xvfb, driven the way a script or a quick hand drives it:
// xdotool sends each key tap and click as a press and a release that reach the window in one
// batch. The places to click come from the same App laid out by the headless harness (same
// faces, theme and window size).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/process.h"
#include "gui/app_fixture.h"
#include "service/data_directory.h"

namespace tallyport::gui {
namespace {

const std::string kTallyport = TALLYPORT_BINARY_DIR "/tallyport";

// The driver script gives the window a second between its inputs, so it runs alone: beside
// other tests on a loaded machine the window may not have drawn its menu in time.
class RealWindowSlowTest : public testing::AppTest {
 protected:
  // The centre of the labelled item as the harness draws it, as "x y" for xdotool.
  std::string place(std::string_view label, std::optional<std::string_view> window = {}) {
    std::optional<ProbedItem> item = harness_.item(label, window);
    EXPECT_TRUE(item.has_value()) << label;
    if (!item) return "0 0";
    return std::to_string(static_cast<int>(item->centre().x)) + " " +
           std::to_string(static_cast<int>(item->centre().y));
  }
};

TEST_F(RealWindowSlowTest, AKeyTapAndTwoQuickClicksActAtOnceIntegration) {
  std::ofstream(path("evidence.txt")) << "beacon to 198.51.100.23\n";
  base::WaitLimits limits;
  limits.deadline = std::chrono::seconds(60);
  auto scanned =
      base::run_process(kTallyport,
                        {"--data-dir", data_dir().string(), "scan", path("evidence.txt").string(),
                         "-o", path("review.json").string()},
                        {}, limits);
  ASSERT_OK(scanned);
  ASSERT_TRUE(scanned->succeeded());
  start(testing::analysed("Quick taps", "beacon to 198.51.100.23\n"));
  harness_.frames(3);
  const std::string file_menu = place("File");
  ASSERT_TRUE(harness_.click_item("File"));
  const std::string exit_entry = place("Exit", "##Popup");
  harness_.stop();

  // zenity's stand-in answers the save chooser with a path and records that it was asked.
  std::filesystem::create_directories(path("bin"));
  {
    std::ofstream script(path("bin") / "zenity");
    script << "#!/bin/sh\necho asked >> \"" << path("zenity.txt").string() << "\"\necho \""
           << path("saved.json").string() << "\"\n";
  }
  std::filesystem::permissions(path("bin") / "zenity", std::filesystem::perms::owner_all);
  {
    std::ofstream script(path("drive.sh"));
    // Ctrl+S, then File and Exit: each a single xdotool command, and nothing else moves the
    // window on; Exit closes it only if the File menu opened at once.
    script << "#!/bin/sh\nPATH=\"" << path("bin").string() << ":$PATH\"\n"
           << kTallyport << " --data-dir \"" << data_dir().string() << "\" gui --review \""
           << path("review.json").string() << "\" &\npid=$!\n"
           << "w=$(xdotool search --sync --name '^Tallyport$' | head -n 1)\n"
           << "sleep 1\nxdotool windowfocus --sync \"$w\" key ctrl+s\nsleep 1\n"
           << "xdotool mousemove --window \"$w\" " << file_menu << " click 1\nsleep 1\n"
           << "xdotool mousemove --window \"$w\" " << exit_entry << " click 1\n"
           << "for i in $(seq 50); do kill -0 $pid 2>/dev/null || { wait $pid; exit $?; }; "
              "sleep 0.2; done\nkill $pid\nexit 3\n";
  }
  std::filesystem::permissions(path("drive.sh"), std::filesystem::perms::owner_all);
  auto outcome = base::run_process(
      "xvfb-run", {"-a", "-s", "-screen 0 1600x1000x24", path("drive.sh").string()}, {}, limits);
  ASSERT_OK(outcome);
  EXPECT_TRUE(outcome->succeeded()) << outcome->code;
  EXPECT_EQ(testing::read_file(path("zenity.txt")), "asked\n");
  EXPECT_TRUE(std::filesystem::exists(path("saved.json")));
}

}  // namespace
}  // namespace tallyport::gui
