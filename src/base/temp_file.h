#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/interrupt.h"
#include "base/result.h"

namespace tallyport::base {

// The directory new temporary files go into when the caller names none: $TMPDIR, else /tmp.
std::filesystem::path system_temp_directory();

// `prefix` followed by this process's id, a ".", its start time (in clock ticks since boot)
// and a "-": files named so can later be told apart as leftovers of a run that is gone.
std::string process_temp_prefix(std::string_view prefix);

// Removes the files and folders in `directory` named `process_temp_prefix(prefix)` by a
// process that no longer runs (no process with that id, or one that started at another
// time), owned by this user and not symbolic links; the leftovers of a killed run. Everything
// else is left alone; failures are ignored.
void remove_leftover_temp_files(const std::filesystem::path& directory, std::string_view prefix);

// A new file created exclusively (O_EXCL) with mode 0600 under a unique name, removed when
// dropped or when the process is interrupted. The descriptor is open for writing and
// close-on-exec.
class TempFile {
 public:
  // The name is `prefix`, six random characters and `suffix`, inside `directory`.
  static Result<TempFile> create(const std::filesystem::path& directory, std::string_view prefix,
                                 std::string_view suffix);

  TempFile(TempFile&&) noexcept;
  TempFile& operator=(TempFile&&) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // Writes all of `bytes` at the current position.
  Status write_all(std::string_view bytes);
  // Closes the descriptor early (for instance before another program opens the file).
  void close_fd() { fd_.reset(); }
  // Flushes the file to disk.
  Status sync();
  // Moves the file to `target` with a rename that never replaces an existing file; from then
  // on the file is no longer removed when this value is dropped.
  Status persist_no_replace(const std::filesystem::path& target);

 private:
  TempFile(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)), cleanup_(InterruptCleanup::file(path_)) {}
  void remove() noexcept;

  std::filesystem::path path_;
  UniqueFd fd_;
  InterruptCleanup cleanup_;
};

// A new directory with mode 0700 under a unique name, removed with its contents when dropped
// (with the entries directly inside it when the process is interrupted).
class TempDir {
 public:
  static Result<TempDir> create(const std::filesystem::path& directory, std::string_view prefix);

  TempDir(TempDir&&) noexcept;
  TempDir& operator=(TempDir&&) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path)
      : path_(std::move(path)), cleanup_(InterruptCleanup::folder(path_)) {}
  void remove() noexcept;

  std::filesystem::path path_;
  InterruptCleanup cleanup_;
};

}  // namespace tallyport::base
