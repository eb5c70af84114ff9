/*
 * Runs the file helpers against real files, links and pipes in a scratch directory. Most tests
 * write known content, open it through open_regular_file and compare what a reader returns from
 * the descriptor. Reading is tried whole, up to a limit, in parallel stretches, from a pipe and
 * ahead of a consumer. The last tests follow temporary files and directories from creation to
 * removal or to a permanent name.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/executor.h"
#include "base/temp_file.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::base {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;

class FsIntegrationTest : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_.path() / name; }
  void write(const fs::path& path, const std::string& bytes) const {
    // The stream is a temporary, so it is flushed and closed by the end of this statement, before
    // the test opens the file. A failed write is not reported here.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  tallyport::testing::ScratchDir dir_{"tallyport-fs-test-"};
};

TEST_F(FsIntegrationTest, ReadsRegularFileWithinCap) {
  write(at("a.txt"), "hello");
  // The cap is inclusive: 5 bytes pass a cap of 5, and under a cap of 4 the file is refused, not
  // cut short.
  auto exact = read_regular_file(at("a.txt"), 5);
  ASSERT_OK(exact);
  EXPECT_EQ(*exact, "hello");
  auto over = read_regular_file(at("a.txt"), 4);
  EXPECT_EQ(ErrorText(over), at("a.txt").string() + " exceeds 4 bytes");
}

TEST_F(FsIntegrationTest, ReadUpToStopsAtLimit) {
  write(at("big"), std::string(200000, 'x'));
  auto fd = open_regular_file(at("big"), Links::refuse);
  ASSERT_OK(fd);
  auto part = read_up_to(fd->get(), 70001);
  ASSERT_OK(part);
  EXPECT_EQ(part->size(), 70001u);
}

TEST_F(FsIntegrationTest, FileBytesHoldTheFileAndGiveBackOnlyWhatCameBefore) {
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ",";
  write(at("doc"), content);
  struct Read {
    std::uint64_t max;
    std::size_t expect;
  };
  for (const Read& read : {Read{UINT64_MAX, content.size()}, Read{70001, 70001}, Read{0, 0}}) {
    auto fd = open_regular_file(at("doc"), Links::refuse);
    ASSERT_OK(fd);
    auto bytes = FileBytes::read_up_to(fd->get(), read.max);
    ASSERT_OK(bytes);
    EXPECT_EQ(bytes->view(), std::string_view(content).substr(0, read.expect));
  }

  // A large file is read in stretches on several threads, each in its place.
  std::string large;
  large.reserve(FileBytes::kParallelReadFrom + (3 << 20));
  // Each 8-byte record spells its own offset in hex, such as 0000010; at offset 16, so a stretch
  // put in the wrong place cannot compare equal. Inside the loop, at is this counter and hides the
  // fixture's at().
  for (std::size_t at = 0; large.size() < FileBytes::kParallelReadFrom + (3 << 20) + 5; at += 8) {
    large += fmt::format("{:07x};", at & 0xFFFFFFF);
  }
  write(at("large"), large);
  auto fd = open_regular_file(at("large"), Links::refuse);
  ASSERT_OK(fd);
  Executor executor(3);
  auto stretched = FileBytes::read_up_to(fd->get(), UINT64_MAX, &executor);
  ASSERT_OK(stretched);
  EXPECT_TRUE(stretched->view() == large);

  // A pipe has no size to go by: the buffer grows as the bytes come.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The content is larger than a pipe normally buffers, so writing it on the test's own thread
  // would block with nobody reading. The read below ends once this thread closes its end.
  std::thread writer([&] {
    std::string_view rest = content;
    while (!rest.empty()) {
      const ssize_t wrote = ::write(ends[1], rest.data(), rest.size());
      if (wrote <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(ends[1]);
  });
  auto piped = FileBytes::read_up_to(ends[0], UINT64_MAX);
  // Joined before the ASSERT checks: returning from the test with the thread still joinable would
  // terminate the program.
  writer.join();
  ::close(ends[0]);
  ASSERT_OK(piped);
  ASSERT_EQ(piped->view(), content);

  FileBytes moved = std::move(*piped);
  // Offsets do not shift after a release: byte 200001 is still at index 200001 and the size stays
  // the same. What lies before it may no longer be read, so the comparison starts there.
  moved.release_before(200001);
  EXPECT_EQ(moved.view().substr(200001), std::string_view(content).substr(200001));
  moved.release_before(100);  // never takes back what is given
  moved.release_before(content.size() + 10);
  EXPECT_EQ(moved.view().size(), content.size());
}

TEST_F(FsIntegrationTest, AFileReadAheadArrivesWholeAndInOrder) {
  std::string content;
  for (std::size_t at = 0; content.size() < (std::size_t{5} << 20) + 123; at += 8) {
    content += fmt::format("{:07x};", at & 0xFFFFFFF);
  }
  write(at("ahead"), content);
  // The size is passed apart from the file so that the cases below can give a wrong one. The
  // descriptor is moved into the reader.
  const auto start = [&](std::size_t size) {
    auto fd = open_regular_file(at("ahead"), Links::refuse);
    EXPECT_TRUE(fd.has_value());
    auto file = ReadAheadFile::start(std::move(*fd), size, std::size_t{1} << 20);
    EXPECT_TRUE(file.has_value());
    return std::move(*file);
  };
  // Read as a parser would: wait for more, look only at what came, give back what was read.
  auto file = start(content.size());
  std::size_t in = 0;
  while (in < content.size()) {
    const std::size_t now = file->wait_beyond(in);
    // Without progress the loop would never end, so the test stops here instead.
    ASSERT_GT(now, in);
    ASSERT_TRUE(file->view().substr(in, now - in) == std::string_view(content).substr(in, now - in))
        << in;
    // Gives back only what earlier rounds compared; the stretch from in to now is kept until the
    // next round.
    file->release_before(in);
    in = now;
  }
  EXPECT_EQ(file->wait_beyond(in), content.size());
  EXPECT_TRUE(file->read_whole());
  // A file longer or shorter than its size once taken is not read whole.
  EXPECT_FALSE(start(content.size() - 1)->read_whole());
  EXPECT_FALSE(start(content.size() + 1)->read_whole());
  // Dropped before it is read through, it stops.
  auto dropped = start(content.size());
  // Waits for the first bytes, so the reading has begun by the time the object is destroyed.
  EXPECT_GT(dropped->wait_beyond(0), 0u);
  dropped.reset();
}

TEST_F(FsIntegrationTest, LinkIsFollowedOnlyWhenAsked) {
  write(at("target"), "secret");
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  EXPECT_EQ(ErrorText(open_regular_file(at("link"), Links::refuse)),
            "Too many levels of symbolic links (os error 40)");
  auto followed = open_regular_file(at("link"), Links::follow);
  ASSERT_OK(followed);
  // The limit may be larger than the file: the 6 bytes there are come back as a success.
  auto bytes = read_up_to(followed->get(), 100);
  ASSERT_OK(bytes);
  EXPECT_EQ(*bytes, "secret");
}

TEST_F(FsIntegrationTest, WhatIsNotARegularFileIsNamedAndNeverWaitedOn) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(at("pipe").c_str(), at("pipe-link").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.path().c_str(), at("dir-link").c_str()), 0);
  struct Case {
    fs::path path;
    std::string expected;
  };
  // Links are followed, so the kind named is that of the target, while the path in the message is
  // the link's own. A missing file gives the bare system error without a path.
  const Case cases[] = {
      {at("pipe"), at("pipe").string() + " is a FIFO, not a regular file"},
      {at("pipe-link"), at("pipe-link").string() + " is a FIFO, not a regular file"},
      {dir_.path(), dir_.path().string() + " is a directory, not a regular file"},
      {at("dir-link"), at("dir-link").string() + " is a directory, not a regular file"},
      {"/dev/null", "/dev/null is a character device, not a regular file"},
      {at("missing"), "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorText(open_regular_file(c.path, Links::follow)), c.expected);
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here; the time
    // limit shows that the refusal does not wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
  }
}

TEST_F(FsIntegrationTest, DescriptorIsCloseOnExec) {
  write(at("a"), "x");
  auto fd = open_regular_file(at("a"), Links::refuse);
  ASSERT_OK(fd);
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(FsIntegrationTest, TempFilesAreOwnerOnlyAndRemoved) {
  // Declared outside the block so that the names can still be looked up once the destructors have
  // run.
  fs::path file_path, dir_path;
  {
    auto file = TempFile::create(dir_.path(), "t-", ".pdf");
    ASSERT_OK(file);
    file_path = file->path();
    EXPECT_EQ(file_path.extension(), ".pdf");
    ASSERT_OK(file->write_all("data"));
    struct stat info;
    ASSERT_EQ(::stat(file_path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC);

    auto dir = TempDir::create(dir_.path(), "d-");
    ASSERT_OK(dir);
    dir_path = dir->path();
    ASSERT_EQ(::stat(dir_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A file inside the directory means that removal has to take the contents as well.
    write(dir_path / "page-1.png", "p");
  }
  EXPECT_FALSE(fs::exists(file_path));
  EXPECT_FALSE(fs::exists(dir_path));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(FsIntegrationTest, PersistedTempFileNeverReplacesATarget) {
  write(at("taken"), "old");
  fs::path temp_path;
  {
    auto file = TempFile::create(dir_.path(), ".tmp", "");
    ASSERT_OK(file);
    temp_path = file->path();
    ASSERT_OK(file->write_all("new"));
    // A refused move leaves the temporary file usable, so the next line can still give it a free
    // name.
    EXPECT_EQ(ErrorText(file->persist_no_replace(at("taken"))), "File exists (os error 17)");
    ASSERT_OK(file->persist_no_replace(at("free")));
  }
  EXPECT_FALSE(fs::exists(temp_path));
  auto kept = read_regular_file(at("free"), 10);
  ASSERT_OK(kept);
  EXPECT_EQ(*kept, "new");
  auto old = read_regular_file(at("taken"), 10);
  ASSERT_OK(old);
  EXPECT_EQ(*old, "old");
}

}  // namespace
}  // namespace tallyport::base
