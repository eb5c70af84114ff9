/*
 * Creates temporary files and folders that delete themselves, and sweeps up those that ended
 * processes left behind. A name built on `process_temp_prefix` carries the id and start time of
 * its process, which `remove_leftover_temp_files` later reads back to tell whether that process
 * still runs. Within a `TempFile` or `TempDir`, a non-empty `path_` means the object still has
 * something to delete: moves, `remove` and a successful `persist_no_replace` all clear it. To keep
 * a file, callers write it, sync it and then persist it under its final name.
 */
#include "base/temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/os_error.h"

namespace tallyport::base {

std::filesystem::path system_temp_directory() {
  std::error_code error;
  // The error overload reports an unusable setting, such as a TMPDIR that is no directory, through
  // `error` instead of throwing.
  auto dir = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return dir;
}

namespace {

// Field 22 of /proc/PID/stat; the fields after the command name, which sits in parentheses
// and may hold anything, begin with field 3.
std::optional<std::string> process_start_time(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself contain ")", so only the last one ends it: in "812 (a) b) S 1 ..."
  // field 3 is "S".
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    at = stat.find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    std::size_t end = stat.find(' ', at);
    if (field == 22) return stat.substr(at, end - at);
    // On a line that ends early this is npos, and the next search then returns none.
    at = end;
  }
  return std::nullopt;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The id and start time in a name made with `process_temp_prefix(prefix)`.
std::optional<std::pair<std::string, std::string>> owner_of(std::string_view name,
                                                            std::string_view prefix) {
  // The prefix goes first because it may hold dots or dashes of its own. With prefix "up-",
  // "up-812.4417-Ab3xYz" leaves a dot at 3 and a dash at 8, giving id "812" and start time "4417".
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  std::size_t dot = name.find('.');
  std::size_t dash = name.find('-');
  if (dot == std::string_view::npos || dash == std::string_view::npos || dash < dot) {
    return std::nullopt;
  }
  std::string_view pid = name.substr(0, dot);
  std::string_view start = name.substr(dot + 1, dash - dot - 1);
  if (!all_digits(pid) || !all_digits(start)) return std::nullopt;
  return std::pair{std::string(pid), std::string(start)};
}

}  // namespace

std::string process_temp_prefix(std::string_view prefix) {
  std::string pid = std::to_string(::getpid());
  return std::string(prefix) + pid + "." + process_start_time(pid).value_or("0") + "-";
}

void remove_leftover_temp_files(const std::filesystem::path& directory, std::string_view prefix) {
  // Where start times cannot be read (no /proc), no name proves that its process is gone.
  if (!process_start_time(std::to_string(::getpid()))) return;
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  // A folder that cannot be opened, or an error on the way, ends the sweep quietly.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    auto owner = owner_of(path.filename().native(), prefix);
    // An ended process has no start time, which compares unequal to the recorded one; a process
    // that reuses the id has a different one. Either way the entry is a leftover.
    if (!owner || process_start_time(owner->first) == owner->second) continue;
    struct stat info;
    // `lstat` looks at the entry itself, so a symbolic link is neither file nor folder below and
    // stays, as does anything of another user.
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    std::error_code ignored;
    if (S_ISREG(info.st_mode)) std::filesystem::remove(path, ignored);
    if (S_ISDIR(info.st_mode)) std::filesystem::remove_all(path, ignored);
  }
}

Result<TempFile> TempFile::create(const std::filesystem::path& directory, std::string_view prefix,
                                  std::string_view suffix) {
  std::string pattern = (directory / std::string(prefix)).string();
  pattern += "XXXXXX";
  pattern += suffix;
  const InterruptionsDeferred deferred;  // until the file is registered
  // mkostemps opens with O_CREAT | O_EXCL and mode 0600.
  int raw = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (raw < 0) return os_error(errno);
  // `mkostemps` has replaced the X's in place, so `pattern` now holds the real name.
  return TempFile(std::filesystem::path(pattern), UniqueFd(raw));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      cleanup_(std::move(other.cleanup_)) {
  // A moved-from path has an unspecified value; clearing it keeps `other` from deleting the file
  // that now belongs here.
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is deleted first, or nothing would remember its path; the
    // self-assignment check keeps that from hitting the file being kept.
    remove();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    cleanup_ = std::move(other.cleanup_);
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
  cleanup_.release();
}

Status TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd_.get(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A write may take only part: if 4 of 10 bytes went out, the loop goes on with the other 6.
    // After an error the bytes already written stay in the file.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return Ok{};
}

Status TempFile::sync() {
  if (::fsync(fd_.get()) != 0) return os_error(errno);
  return Ok{};
}

// Fails when `target` exists or lies on another file system; the path is then kept, so the file is
// still deleted with the object. After success the descriptor stays open on the renamed file.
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
  const InterruptionsDeferred deferred;  // until the folder is registered
  // mkdtemp creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return os_error(errno);
  return TempDir(std::filesystem::path(pattern));
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), cleanup_(std::move(other.cleanup_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    cleanup_ = std::move(other.cleanup_);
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
  cleanup_.release();
}

}  // namespace tallyport::base
