#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "support/file_bytes.h"
#include "support/file_writer_fakes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::base {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;
using tallyport::testing::FailingSystem;
using tallyport::testing::leftovers;
using tallyport::testing::mode_of;

using tallyport::testing::read_file;

class FileWriterIntegrationTest : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_.path() / name; }
  std::string text(const char* name) const { return at(name).string(); }
  tallyport::testing::ScratchDir dir_{"tallyport-writer-test-"};
};

TEST_F(FileWriterIntegrationTest, ReplacingWriteCreatesAndReplacesPrivateFiles) {
  const fs::path target = at("new/folder/out.json");
  ASSERT_OK(write_file_replacing(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);

  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_OK(write_file_replacing(target, "second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);

  // A symbolic link at the target is replaced, not followed.
  std::ofstream(at("elsewhere")) << "keep";
  fs::create_symlink(at("elsewhere"), at("link"));
  ASSERT_OK(write_file_replacing(at("link"), "new"));
  EXPECT_FALSE(fs::is_symlink(at("link")));
  EXPECT_EQ(read_file(at("link")), "new");
  EXPECT_EQ(read_file(at("elsewhere")), "keep");
  EXPECT_TRUE(leftovers(target.parent_path()).empty());
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(FileWriterIntegrationTest, ReplacingWriteRefusesDirectories) {
  for (const char* target : {"", ".", "..", "/", "a/.."}) {
    EXPECT_EQ(ErrorText(write_file_replacing(target, "x")), "Choose a file, not a directory")
        << target;
  }
  fs::create_directory(at("dir"));
  EXPECT_EQ(ErrorText(write_file_replacing(at("dir"), "x")),
            "Save " + text("dir") + ": Is a directory (os error 21)");
  std::ofstream(at("file")) << "x";
  EXPECT_EQ(ErrorText(write_file_replacing(at("file/sub/out"), "x")),
            "Create " + text("file/sub") + ": Not a directory (os error 20)");
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

// A failure anywhere between creating the temporary file and moving it into place leaves the
// old content and no temporary file.
TEST_F(FileWriterIntegrationTest, InterruptedWriteKeepsOldFile) {
  tallyport::testing::expect_interrupted_writes_keep_old_file(
      at("doc.json"), [&](FailingSystem& system) {
        return write_file_replacing(at("doc.json"), "new content", system);
      });
}

// A large staged file is sent to disk in steps as it is written; a step that fails (it only
// starts the writing) does not fail the write.
TEST_F(FileWriterIntegrationTest, LargeStagedFileStartsWritebackInContiguousSteps) {
  class Recording final : public FileWriterSystem {
   public:
    int start_writeback(int, std::uint64_t offset, std::uint64_t length) override {
      ranges.emplace_back(offset, length);
      errno = EIO;
      return -1;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  } system;
  constexpr std::uint64_t kMiB = 1 << 20;
  auto file = create_staged_file(dir_.path(), system);
  ASSERT_OK(file);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string piece(kMiB + static_cast<std::size_t>(i), static_cast<char>('a' + i));
    ASSERT_OK((*file)->write_all(piece));
    expected += piece;
  }
  ASSERT_OK((*file)->sync());
  ASSERT_OK(replace_with(std::move(*file), at("big"), system));
  EXPECT_EQ(read_file(at("big")), expected);
  // 8 MiB and more at a time, each step from where the last ended.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> steps = {
      {0, 8 * kMiB + 28}, {8 * kMiB + 28, 8 * kMiB + 92}};
  EXPECT_EQ(system.ranges, steps);
}

// Pieces go out in order, in gathering writes that may stop anywhere, inside a piece or
// between two; empty pieces are passed over, and more pieces than one call takes go out in
// several. A failing write fails with the file's path.
TEST_F(FileWriterIntegrationTest, PiecesGoOutInOrderThroughShortGatheringWrites) {
  class ShortWrites final : public FileWriterSystem {
   public:
    ssize_t writev(int fd, const iovec* pieces, int count) override {
      most_pieces = std::max(most_pieces, count);
      // At most 7 bytes, so writes end inside pieces and on their edges.
      std::size_t room = 7;
      std::vector<iovec> taken;
      for (int i = 0; i < count && room > 0; ++i) {
        const std::size_t n = std::min(room, pieces[i].iov_len);
        taken.push_back({pieces[i].iov_base, n});
        room -= n;
      }
      return FileWriterSystem::writev(fd, taken.data(), static_cast<int>(taken.size()));
    }
    int most_pieces = 0;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i) {
    many.emplace_back(static_cast<std::size_t>(i % 5), static_cast<char>('a' + i % 26));
  }
  const std::vector<std::vector<std::string>> cases = {
      {"", "abc", "", "defghijkl", "m", ""}, {"0123456789abcdef", "g"}, {"", ""}, many};
  for (const auto& texts : cases) {
    ShortWrites system;
    auto file = create_staged_file(dir_.path(), system);
    ASSERT_OK(file);
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string expected;
    for (const auto& t : texts) expected += t;
    ASSERT_OK((*file)->write_all(std::span<const std::string_view>(pieces)));
    ASSERT_OK((*file)->sync());
    ASSERT_OK(replace_with(std::move(*file), at("pieces"), system));
    EXPECT_EQ(read_file(at("pieces")), expected) << texts.size() << " pieces";
    EXPECT_LE(system.most_pieces, 64);
  }

  FailingSystem failing(FailingSystem::Fail::write, ENOSPC);
  auto file = create_staged_file(dir_.path(), failing);
  ASSERT_OK(file);
  const std::string_view pieces[] = {"ab", "cd"};
  EXPECT_EQ(ErrorText((*file)->write_all(std::span<const std::string_view>(pieces))),
            "No space left on device (os error 28) at path \"" + (*file)->path().string() + "\"");
}

TEST_F(FileWriterIntegrationTest, TemporaryNamesRunOut) {
  const std::string taken = staged_file_prefix() + "AbC123";
  std::ofstream(at(taken.c_str())) << "someone else's";
  FailingSystem system(FailingSystem::Fail::none);
  EXPECT_EQ(ErrorText(write_file_replacing(at("doc.json"), "x", system)),
            "too many temporary files exist at path \"" + dir_.path().string() + "\"");
  EXPECT_EQ(system.create_attempts, 65536);
  EXPECT_FALSE(fs::exists(at("doc.json")));
  EXPECT_EQ(read_file(at(taken.c_str())), "someone else's");
}

// A name proves which process staged a file and whether it still runs; a write removes what
// killed runs left in its folder the first time it writes there, and nothing else.
TEST_F(FileWriterIntegrationTest, LeftoversOfKilledRunsAreRemovedOncePerFolder) {
  EXPECT_TRUE(
      staged_file_prefix().starts_with(".tmptallyport-" + std::to_string(::getpid()) + "."));
  EXPECT_TRUE(staged_file_prefix().ends_with("-"));
  // A process id above the kernel's limit never runs; this process's own names are in use.
  const std::string dead = ".tmptallyport-4294967295.1-Ab3dE9";
  const std::string live = staged_file_prefix() + "Ab3dE9";
  const std::string kept[] = {live, ".tmpAb3dE9", ".tmptallyport-x.1-Ab3dE9", "doc.json"};
  for (const std::string& name : kept) std::ofstream(at(name.c_str())) << "partial";
  std::ofstream(at(dead.c_str())) << "partial";
  fs::create_directories(at("sub"));
  std::ofstream(at(("sub/" + dead).c_str())) << "partial";

  FileWriterSystem system;
  ASSERT_OK(write_file_replacing(at("doc.json"), "new", system));
  EXPECT_FALSE(fs::exists(at(dead.c_str())));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(at(name.c_str()))) << name;
  EXPECT_TRUE(fs::exists(at(("sub/" + dead).c_str()))) << "only the write's own folder";

  // The folder is not read again by this writer; a new process (a new writer here) sweeps it.
  std::ofstream(at(dead.c_str())) << "partial";
  ASSERT_OK(write_new_file(at("other.json"), "x", system));
  EXPECT_TRUE(fs::exists(at(dead.c_str())));
  FileWriterSystem next;
  ASSERT_OK(write_new_file(at("third.json"), "x", next));
  EXPECT_FALSE(fs::exists(at(dead.c_str())));
}

TEST_F(FileWriterIntegrationTest, CreateNewNeverReplaces) {
  ASSERT_OK(write_new_file(at("out/bundle.zip"), "zip"));
  EXPECT_EQ(read_file(at("out/bundle.zip")), "zip");
  EXPECT_EQ(mode_of(at("out/bundle.zip")), 0600u);

  EXPECT_EQ(ErrorText(write_new_file(at("out/bundle.zip"), "other")),
            "A file already exists at " + text("out/bundle.zip") +
                ". Choose a new filename for the publication.");
  EXPECT_EQ(read_file(at("out/bundle.zip")), "zip");
  // A file that is no publication is named instead.
  const NewFile report{"the priority report"};
  EXPECT_EQ(ErrorText(write_new_file(at("out/bundle.zip"), "other", report)),
            "A file already exists at " + text("out/bundle.zip") +
                ". Choose a new filename for the priority report.");
  EXPECT_EQ(read_file(at("out/bundle.zip")), "zip");

  // A dangling link is not "something that exists", but the no-replace move still refuses it.
  fs::create_symlink(at("missing"), at("dangling"));
  EXPECT_EQ(ErrorText(write_new_file(at("dangling"), "x")),
            "Create new publication " + text("dangling") + ": File exists (os error 17)");
  EXPECT_EQ(ErrorText(write_new_file(at("dangling"), "x", report)),
            "Create new file " + text("dangling") + ": File exists (os error 17)");
  EXPECT_EQ(fs::read_symlink(at("dangling")), at("missing"));
  EXPECT_FALSE(fs::exists(at("missing")));

  // A missing folder is created; one that cannot be is named.
  std::ofstream(at("file")) << "x";
  EXPECT_EQ(ErrorText(write_new_file(at("file/out"), "x")),
            "Create " + text("file") + ": File exists (os error 17)");
  EXPECT_EQ(ErrorText(write_new_file(at("file/sub/out"), "x")),
            "Create " + text("file/sub") + ": Not a directory (os error 20)");
  EXPECT_TRUE(leftovers(dir_.path()).empty());
  EXPECT_TRUE(leftovers(at("out")).empty());
}

// Where renameat2 is missing (ENOSYS) or the file system lacks the flag (EINVAL), a hard link
// gives the same no-replace guarantee.
TEST_F(FileWriterIntegrationTest, CreateNewFallsBackToLink) {
  for (int error : {ENOSYS, EINVAL}) {
    SCOPED_TRACE(error);
    FailingSystem system(FailingSystem::Fail::noreplace_missing, error);
    fs::remove(at("new.bin"));
    ASSERT_OK(write_new_file(at("new.bin"), "bytes", system));
    EXPECT_EQ(read_file(at("new.bin")), "bytes");
    EXPECT_EQ(fs::hard_link_count(at("new.bin")), 1u);

    fs::create_symlink(at("missing"), at("dangling"));
    EXPECT_EQ(ErrorText(write_new_file(at("dangling"), "x", system)),
              "Create new publication " + text("dangling") + ": File exists (os error 17)");
    EXPECT_TRUE(fs::is_symlink(at("dangling")));
    fs::remove(at("dangling"));
    EXPECT_TRUE(leftovers(dir_.path()).empty());
  }
}

TEST_F(FileWriterIntegrationTest, ConcurrentCreateNewWritesOneFile) {
  for (int round = 0; round < 20; ++round) {
    const fs::path target = at("race") / std::to_string(round);
    bool first_ok = false, second_ok = false;
    std::thread first([&] { first_ok = write_new_file(target, "first").has_value(); });
    std::thread second([&] { second_ok = write_new_file(target, "second").has_value(); });
    first.join();
    second.join();
    EXPECT_NE(first_ok, second_ok);
    EXPECT_EQ(read_file(target), first_ok ? "first" : "second");
  }
  EXPECT_TRUE(leftovers(at("race")).empty());
}

}  // namespace
}  // namespace tallyport::base
