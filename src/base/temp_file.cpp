#include "base/temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/os_error.h"

namespace tallyport::base {

std::filesystem::path system_temp_directory() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return dir;
}

Result<TempFile> TempFile::create(const std::filesystem::path& directory, std::string_view prefix,
                                  std::string_view suffix) {
  std::string pattern = (directory / std::string(prefix)).string();
  pattern += "XXXXXX";
  pattern += suffix;
  // mkostemps opens with O_CREAT | O_EXCL and mode 0600.
  int raw = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (raw < 0) return os_error(errno);
  return TempFile(std::filesystem::path(pattern), UniqueFd(raw));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { remove(); }

void TempFile::remove() noexcept {
  fd_.reset();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

Status TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd_.get(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return Ok{};
}

Status TempFile::sync() {
  if (::fsync(fd_.get()) != 0) return os_error(errno);
  return Ok{};
}

Status TempFile::persist_no_replace(const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    return os_error(errno);
  }
  path_.clear();
  return Ok{};
}

Result<TempDir> TempDir::create(const std::filesystem::path& directory, std::string_view prefix) {
  std::string pattern = (directory / std::string(prefix)).string();
  pattern += "XXXXXX";
  // mkdtemp creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return os_error(errno);
  return TempDir(std::filesystem::path(pattern));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  // remove_all does not follow symbolic links it meets inside.
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace tallyport::base
