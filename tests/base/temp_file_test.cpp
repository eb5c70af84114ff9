#include "base/temp_file.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tallyport::base {
namespace {

namespace fs = std::filesystem;

TEST(TempFileIntegrationTest, OnlyLeftoversOfGoneProcessesAreRemoved) {
  auto dir = TempDir::create(system_temp_directory(), "leftovers-test-");
  ASSERT_OK(dir);
  const std::string mine = process_temp_prefix("tp-");
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(mine.rfind("tp-" + pid + ".", 0), 0u);
  ASSERT_EQ(mine.back(), '-');

  // This process's id with another start time: a process that is gone whose id came back.
  const std::string gone = "tp-" + pid + ".1-";
  const std::vector<std::string> removed = {gone + "aaaaaa.pdf", gone + "bbbbbb"};
  const std::vector<std::string> kept = {
      mine + "cccccc.pdf",  // this run's own
      "tp-notes.txt",       // no process named
      "tp-" + pid + "-x",   // no start time
      "tp-x.1-dddddd",      // no process id
      "other-" + pid + ".1-eeeeee",
      "tp-" + pid + ".1-link",
  };
  for (const auto& name : removed) std::ofstream(dir->path() / name) << "copy of evidence";
  fs::create_directory(dir->path() / (gone + "pages"));
  std::ofstream(dir->path() / (gone + "pages") / "tallyport-page-1.png") << "page";
  for (const auto& name : kept) {
    if (name.ends_with("link")) continue;
    std::ofstream(dir->path() / name) << "keep";
  }
  std::ofstream(dir->path() / "target") << "keep";
  fs::create_symlink(dir->path() / "target", dir->path() / kept.back());

  remove_leftover_temp_files(dir->path(), "tp-");

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir->path())) {
    left.push_back(entry.path().filename());
  }
  std::vector<std::string> expected = kept;
  expected.push_back("target");
  std::ranges::sort(left);
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace tallyport::base
