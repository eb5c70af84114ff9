#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "support/test_support.h"

namespace tallyport::testing {

// The permission bits of a path itself (a link is not followed), or 0 when it is missing.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Names of the temporary files left in a folder.
inline std::vector<std::string> leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

// The real system calls, with fixed random characters in the temporary name and one call made to
// fail.
class FailingSystem : public base::FileWriterSystem {
 public:
  enum class Fail { none, create, write, fsync, rename, noreplace_missing };
  explicit FailingSystem(Fail fail, int error = EIO) : fail_(fail), error_(error) {}

  int create_exclusive(const char* path) override {
    ++create_attempts;
    if (fail_ == Fail::create) return fail();
    return FileWriterSystem::create_exclusive(path);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (fail_ == Fail::write) return fail();
    // Half at a time, so partial writes are exercised.
    return FileWriterSystem::write(fd, data, size > 1 ? size / 2 : size);
  }
  ssize_t writev(int fd, const iovec* pieces, int) override {
    if (fail_ == Fail::write) return fail();
    // The first piece, half at a time as above, so a write that ends inside a piece is too.
    return write(fd, pieces[0].iov_base, pieces[0].iov_len);
  }
  int fsync(int fd) override {
    if (fail_ == Fail::fsync) return fail();
    return FileWriterSystem::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    if (fail_ == Fail::rename) return fail();
    return FileWriterSystem::rename(from, to);
  }
  int rename_noreplace(const char* from, const char* to) override {
    if (fail_ == Fail::noreplace_missing) return fail();
    return FileWriterSystem::rename_noreplace(from, to);
  }
  std::string random_name_characters() override { return "AbC123"; }

  int create_attempts = 0;

 private:
  int fail() {
    errno = error_;
    return -1;
  }
  Fail fail_;
  int error_;
};

// Each way a replacing write can fail part-way: `write` must leave the old `target` in place with
// no temporary file beside it, and give the message of the call that failed.
inline void expect_interrupted_writes_keep_old_file(
    const std::filesystem::path& target, const std::function<base::Status(FailingSystem&)>& write) {
  using Fail = FailingSystem::Fail;
  const std::filesystem::path folder = target.parent_path();
  const std::string temporary = (folder / (base::staged_file_prefix() + "AbC123")).string();
  struct Case {
    Fail fail;
    int error;
    std::string expected;
  };
  const Case cases[] = {
      {Fail::create, EACCES, "Permission denied (os error 13) at path \"" + temporary + "\""},
      {Fail::write, ENOSPC, "No space left on device (os error 28) at path \"" + temporary + "\""},
      {Fail::fsync, EIO, "Input/output error (os error 5)"},
      {Fail::rename, EIO, "Save " + target.string() + ": Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::ofstream(target, std::ios::trunc) << "old";
    FailingSystem system(c.fail, c.error);
    EXPECT_EQ(ErrorText(write(system)), c.expected);
    std::ifstream in(target, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "old");
    EXPECT_TRUE(leftovers(folder).empty());
  }
}

}  // namespace tallyport::testing
