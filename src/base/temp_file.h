#pragma once

#include <filesystem>
#include <string_view>

#include "base/fs.h"
#include "base/result.h"

namespace tallyport::base {

// The directory new temporary files go into when the caller names none: $TMPDIR, else /tmp.
std::filesystem::path system_temp_directory();

// A new file created exclusively (O_EXCL) with mode 0600 under a unique name, removed when
// dropped. The descriptor is open for writing and close-on-exec.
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
  TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void remove() noexcept;

  std::filesystem::path path_;
  UniqueFd fd_;
};

// A new directory with mode 0700 under a unique name, removed with its contents when dropped.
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
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace tallyport::base
