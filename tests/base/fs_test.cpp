#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "base/temp_file.h"
#include "support/test_support.h"

namespace tallyport::base {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;

class FsIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create(system_temp_directory(), "tallyport-fs-test-");
    ASSERT_OK(dir);
    dir_.emplace(std::move(dir).value());
  }
  fs::path at(const char* name) const { return dir_->path() / name; }
  void write(const fs::path& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::optional<TempDir> dir_;
};

TEST_F(FsIntegrationTest, ReadsRegularFileWithinCap) {
  write(at("a.txt"), "hello");
  auto exact = read_regular_file(at("a.txt"), 5);
  ASSERT_OK(exact);
  EXPECT_EQ(*exact, "hello");
  auto over = read_regular_file(at("a.txt"), 4);
  EXPECT_EQ(ErrorText(over), at("a.txt").string() + " exceeds 4 bytes");
}

TEST_F(FsIntegrationTest, ReadUpToStopsAtLimit) {
  write(at("big"), std::string(200000, 'x'));
  auto fd = open_regular_file(at("big"));
  ASSERT_OK(fd);
  auto part = read_up_to(fd->get(), 70001);
  ASSERT_OK(part);
  EXPECT_EQ(part->size(), 70001u);
}

TEST_F(FsIntegrationTest, SymlinkIsNotFollowed) {
  write(at("target"), "secret");
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  auto opened = open_regular_file(at("link"));
  EXPECT_EQ(ErrorText(opened), "Too many levels of symbolic links (os error 40)");
}

TEST_F(FsIntegrationTest, FifoDoesNotBlockAndIsRefused) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto opened = open_regular_file(at("pipe"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(ErrorText(opened), at("pipe").string() + " is not a regular file");
}

TEST_F(FsIntegrationTest, DirectoryAndMissingPathAreRefused) {
  EXPECT_EQ(ErrorText(open_regular_file(dir_->path())),
            dir_->path().string() + " is not a regular file");
  EXPECT_EQ(ErrorText(open_regular_file(at("missing"))), "No such file or directory (os error 2)");
}

TEST_F(FsIntegrationTest, DescriptorIsCloseOnExec) {
  write(at("a"), "x");
  auto fd = open_regular_file(at("a"));
  ASSERT_OK(fd);
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(FsIntegrationTest, TempFilesAreOwnerOnlyAndRemoved) {
  fs::path file_path, dir_path;
  {
    auto file = TempFile::create(dir_->path(), "t-", ".pdf");
    ASSERT_OK(file);
    file_path = file->path();
    EXPECT_EQ(file_path.extension(), ".pdf");
    ASSERT_OK(file->write_all("data"));
    struct stat info;
    ASSERT_EQ(::stat(file_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC);

    auto dir = TempDir::create(dir_->path(), "d-");
    ASSERT_OK(dir);
    dir_path = dir->path();
    ASSERT_EQ(::stat(dir_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    write(dir_path / "page-1.png", "p");
  }
  EXPECT_FALSE(fs::exists(file_path));
  EXPECT_FALSE(fs::exists(dir_path));
  EXPECT_TRUE(fs::is_empty(dir_->path()));
}

TEST_F(FsIntegrationTest, PersistedTempFileNeverReplacesATarget) {
  write(at("taken"), "old");
  fs::path temp_path;
  {
    auto file = TempFile::create(dir_->path(), ".tmp", "");
    ASSERT_OK(file);
    temp_path = file->path();
    ASSERT_OK(file->write_all("new"));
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
