// The built programs as an analyst starts them: the command line without a display, and the
// desktop-only program's start-up dialog.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "base/process.h"
#include "gui/image.h"
#include "service/data_directory.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

const std::string kTallyport = TALLYPORT_BINARY_DIR "/tallyport";
const std::string kDesktop = TALLYPORT_BINARY_DIR "/tallyport-desktop";

using tallyport::testing::read_file;

// Waits for the program to end. A run that gives no outcome is reported here as a failure, and a
// signalled outcome is returned in its place, so callers have a value to examine either way.
base::ProcessOutcome run(const std::string& program, const std::vector<std::string>& args,
                         std::optional<std::filesystem::path> out = std::nullopt) {
  base::SpawnOptions options;
  options.stdout_path = std::move(out);
  base::WaitLimits limits;
  // The limit holds for each child, not for a test: the default directory test starts two children
  // in each of four cases, so its limits add up to 720 seconds.
  limits.deadline = std::chrono::seconds(90);
  auto outcome = base::run_process(program, args, options, limits);
  EXPECT_OK(outcome);
  return outcome ? *outcome : base::ProcessOutcome{base::ProcessOutcome::End::signalled, 0};
}

// Sets an environment variable (or unsets it, for none) until the end of the scope.
class ScopedVariable {
 public:
  // A value of "" sets the variable to the empty string, which is not the same as unsetting it;
  // the data directory cases need both.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change below, because setenv and unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // A variable that was absent is removed again, not left behind as an empty one.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, and the destructor uses it, so the name must outlive the object; the
  // tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

class DesktopProgramsTest : public ::testing::Test {
 protected:
  std::filesystem::path path(std::string_view name) const { return temp_.path() / name; }

  // A stand-in for zenity in bin/ that records its arguments, one a line, in `record`; put
  // bin/ first on PATH to use it.
  void write_dialog_stand_in(const std::filesystem::path& record) const {
    std::filesystem::create_directories(path("bin"));
    {
      // The inner scope closes the stream, so the whole script is on disk and no longer open for
      // writing before a child executes it.
      std::ofstream script(path("bin") / "zenity");
      // "$@" in quotes keeps an argument with spaces, such as the title, on one line. The
      // redirection truncates the record, so it holds the arguments of the last call only.
      script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << record.string()
             << "\"\n";
    }
    // A file made by ofstream has no execute bit, and without one the search along PATH would not
    // run the script.
    std::filesystem::permissions(path("bin") / "zenity", std::filesystem::perms::owner_all);
  }

  tallyport::testing::ScratchDir temp_{"desktop-programs"};
};

TEST_F(DesktopProgramsTest, CommandLineRunsWithoutAnyDisplayIntegration) {
  const char* display = std::getenv("DISPLAY");
  // Copied for the same reason as in ScopedVariable: the pointer may not survive the unsetenv that
  // follows.
  std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The temporary stream is destroyed at the end of the statement, so the evidence is flushed and
  // closed before the scan reads it.
  std::ofstream(path("evidence.txt")) << "beacon to 198.51.100.23\n";
  std::string data = path("data").string();
  EXPECT_TRUE(run(kTallyport, {"--data-dir", data, "scan", path("evidence.txt").string(), "-o",
                               path("review.json").string()})
                  .succeeded());
  EXPECT_TRUE(run(kTallyport, {"--data-dir", data, "export", path("review.json").string(), "-o",
                               path("out.csv").string()})
                  .succeeded());
  EXPECT_TRUE(run(kTallyport, {"serve", "--help"}).succeeded());
  // Put back before the first ASSERT below, which would leave the test early if it failed.
  if (saved) setenv("DISPLAY", saved->c_str(), 1);

  // The dynamic section lists the libraries the loader needs at start-up. One that the program
  // loads by itself while running would not appear in it.
  ASSERT_TRUE(run("readelf", {"-d", kTallyport}, path("needed.txt")).succeeded());
  std::string needed = read_file(path("needed.txt"));
  // Proves that the listing was really captured: with an empty file all the searches below would
  // find nothing and pass.
  EXPECT_NE(needed.find("libc.so"), std::string::npos);
  for (const char* library :
       {"libX11", "libxcb", "libXcursor", "libXi", "libXrender", "libxkbcommon", "libwayland",
        "libEGL", "libGL", "libglfw", "libSDL2"}) {
    // A substring search covers every version suffix: "libX11" is found in "libX11.so.6".
    EXPECT_EQ(needed.find(library), std::string::npos) << library;
  }
}

TEST_F(DesktopProgramsTest, DesktopShowsTheLockFailureInTheDialogAndExitsZeroIntegration) {
  write_dialog_stand_in(path("dialog.txt"));
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("PATH", (path("bin").string() + ":" + old_path).c_str(), 1);
  setenv("HOME", path("home").c_str(), 1);
  // With this unset the default directory lies under HOME, which is where the store is opened
  // next.
  unsetenv("XDG_DATA_HOME");

  // Held until the end of the test, so the lock outlasts the child; released earlier, it would let
  // the desktop program open the store and show no dialog.
  auto held = service::open_store(path("home") / ".local/share/tallyport");
  ASSERT_OK(held);
  // The dialog shows the store's refusal with its causes, as a second open in this process
  // sees it.
  auto refused = service::open_store(path("home") / ".local/share/tallyport");
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().message(),
            "This data directory is already open in another Tallyport process. Close it or "
            "choose --data-dir");
  base::ProcessOutcome outcome = run(kDesktop, {"--data-dir", "ignored"});
  setenv("PATH", old_path.c_str(), 1);
  setenv("HOME", old_home.c_str(), 1);

  EXPECT_TRUE(outcome.succeeded());
  // The dialog says exactly that, without the reason of the refused lock.
  EXPECT_EQ(read_file(path("dialog.txt")),
            "--error\n--no-markup\n--title=Tallyport could not open\n"
            "--text=This data directory is already open in another Tallyport process. Close it or "
            "choose --data-dir.\n--ok-label=OK\n");
}

TEST_F(DesktopProgramsTest, BothProgramsOpenTheSameDefaultDataDirectoryIntegration) {
  // The directory `tallyport data-dir` names for an environment is the one the desktop-only
  // program then finds held: its dialog shows the lock message. The desktop ignores every
  // argument, so the --data-dir given to it changes nothing.
  const std::string home = path("home").string();
  // Only the absolute XDG_DATA_HOME changes the result. A relative or an empty one must give the
  // same directory under HOME as an unset one.
  const struct {
    std::optional<std::string> xdg_data_home;
    std::string expected;
  } cases[] = {
      {std::nullopt, home + "/.local/share/tallyport"},
      {path("xdg").string(), path("xdg").string() + "/tallyport"},
      {"relative/xdg", home + "/.local/share/tallyport"},
      {"", home + "/.local/share/tallyport"},
  };
  write_dialog_stand_in(path("dialog.txt"));
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Scoped objects restore the environment even when an ASSERT in the loop returns early.
  ScopedVariable search("PATH", path("bin").string() + ":" + old_path);
  ScopedVariable home_variable("HOME", home);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg_data_home.value_or("(unset)"));
    ScopedVariable xdg("XDG_DATA_HOME", c.xdg_data_home);
    // The expected dialog text is the same in each case, so a record left by the previous case
    // would hide a dialog that did not appear.
    std::filesystem::remove(path("dialog.txt"));

    ASSERT_TRUE(run(kTallyport, {"data-dir"}, path("data-dir.txt")).succeeded());
    EXPECT_EQ(read_file(path("data-dir.txt")), c.expected + "\n");
    // Released at the end of each pass. Three of the cases expect the same directory, and a store
    // still held from one would be refused in the next.
    auto held = service::open_store(c.expected);
    ASSERT_OK(held);
    EXPECT_TRUE(run(kDesktop, {"--data-dir", path("elsewhere").string()}).succeeded());
    EXPECT_EQ(read_file(path("dialog.txt")),
              "--error\n--no-markup\n--title=Tallyport could not open\n"
              "--text=This data directory is already open in another Tallyport process. Close it "
              "or choose --data-dir.\n--ok-label=OK\n");
  }
  // The ignored argument must not even have created its directory.
  EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
}

TEST_F(DesktopProgramsTest, GuiScreenshotUnderXvfbShowsTheGivenReviewIntegration) {
  std::ofstream(path("evidence.txt")) << "beacon to 198.51.100.23 and evil.example.com\n";
  std::string data = path("data").string();
  ASSERT_TRUE(run(kTallyport, {"--data-dir", data, "scan", path("evidence.txt").string(), "-o",
                               path("review.json").string()})
                  .succeeded());
  // With -a xvfb-run picks a free display number, so parallel runs do not collide. The 1600x1000
  // screen leaves room for the 1360x840 image expected below.
  base::ProcessOutcome shot =
      run("xvfb-run",
          {"-a", "-s", "-screen 0 1600x1000x24", kTallyport, "--data-dir", data, "gui", "--review",
           path("review.json").string(), "--screenshot", path("workbench.png").string()});
  ASSERT_TRUE(shot.succeeded()) << shot.code;
  std::string bytes = read_file(path("workbench.png"));
  auto image = decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_OK(image);
  EXPECT_EQ(image->width, 1360);
  EXPECT_EQ(image->height, 840);
  std::set<std::uint32_t> colours;
  // Four bytes a pixel, of which the fourth is left out of the colour: bytes 0x12, 0x34, 0x56 give
  // 0x123456. The set then counts distinct colours, and a blank window would give just one.
  for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
    colours.insert(static_cast<std::uint32_t>(image->pixels[i]) << 16 |
                   static_cast<std::uint32_t>(image->pixels[i + 1]) << 8 | image->pixels[i + 2]);
  }
  EXPECT_GT(colours.size(), 8u);
  // The window let the data directory go when it closed.
  EXPECT_TRUE(run(kTallyport, {"--data-dir", data, "data-dir"}).succeeded());
}

// A review whose values, reasons and source names are Chinese, Japanese, Korean, emoji and a
// CJK Extension B ideograph, in the window as the analyst sees it. The screenshot stays in the
// build's test output to be looked at.
TEST_F(DesktopProgramsTest, GuiScreenshotShowsAReviewInEveryScriptIntegration) {
  const std::filesystem::path evidence = path("报告-レポート-보고서-\U0001F6A8-\U0002000B.txt");
  std::ofstream(evidence) << "C2 http://例子.测试/路径?q=东京\n"
                             "login https://東京.jp/ログイン/アカウント\n"
                             "drop https://보안.example/경고/파일\n"
                             "beacon https://alert.example/\U0001F6A8/\U0002000B\n";
  const std::string data = path("data").string();
  const std::string review = path("review.json").string();
  ASSERT_TRUE(
      run(kTallyport, {"--data-dir", data, "scan", evidence.string(), "-o", review}).succeeded());
  // No output path is given, and the window below opens this same review file, so the reason has
  // to be in it by then.
  ASSERT_TRUE(run(kTallyport, {"--data-dir", data, "decide", review, "--all", "--decision", "keep",
                               "--reason", "确认威胁 確認済み 확인됨 \U0001F6A8 \U0002000B"})
                  .succeeded());
  const std::filesystem::path output =
      std::filesystem::path(TALLYPORT_BINARY_DIR) / "test-output" / "desktop";
  std::filesystem::create_directories(output);
  const std::filesystem::path shot = output / "every-script.png";
  // The output directory outlives the run, so an old screenshot could otherwise be decoded in
  // place of a missing new one.
  std::filesystem::remove(shot);
  ASSERT_TRUE(run("xvfb-run", {"-a", "-s", "-screen 0 1600x1000x24", kTallyport, "--data-dir", data,
                               "gui", "--review", review, "--screenshot", shot.string()})
                  .succeeded());
  std::string bytes = read_file(shot);
  auto image = decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_OK(image);
  EXPECT_EQ(image->width, 1360);
}

}  // namespace
}  // namespace tallyport::gui
