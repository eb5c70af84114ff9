/*
 * Turns the result of stat or fstat into a FileIdentity that can be compared later, and takes the
 * lock that lets runs update a file in turn. Failures carry the path, except from file_identity,
 * which knows just a descriptor.
 */
#include "base/file_identity.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace tallyport::base {

FileIdentity identity_of(const struct stat& info) {
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2'000'000'005.
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

Result<std::optional<FileIdentity>> find_file_identity(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means a parent in the path is not a directory, so nothing can exist there either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileIdentity>{};
    return os_error(errno).context(fmt::format("Inspect {}", path_text(path)));
  }
  return std::optional<FileIdentity>{identity_of(info)};
}

Result<FileIdentity> file_identity(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return os_error(errno);
  return identity_of(info);
}

std::string_view file_kind_words(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Result<UniqueFd> lock_file_for_update(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here. It does not affect
  // flock, which still waits.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return os_error(errno).context(fmt::format("Open {}", path_text(path)));
  int locked;
  // A signal may interrupt the wait, which then starts again.
  do {
    locked = ::flock(fd.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return os_error(errno).context(fmt::format("Lock {}", path_text(path)));
  return fd;
}

}  // namespace tallyport::base
