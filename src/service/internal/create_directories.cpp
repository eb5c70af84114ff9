/*
 * Creates a directory and its missing ancestors, trying the full path first and recursing upward
 * only when mkdir reports ENOENT.
 */
#include "service/internal/create_directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.h"

namespace tallyport::service::internal {

namespace {

bool is_existing_directory(const std::filesystem::path& path) {
  // stat follows symbolic links, so a link to a directory counts as one.
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

base::Result<bool> create_directories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return base::os_error(ENOENT);
  if (::mkdir(path.c_str(), mode) == 0) return true;
  int error = errno;
  if (error == ENOENT) {
    std::filesystem::path parent = path.parent_path();
    // Trailing separators or "." components leave the same path as parent; stop there.
    if (!parent.empty() && parent != path) {
      TP_TRY_STATUS(create_directories(parent, mode));
      if (::mkdir(path.c_str(), mode) == 0) return true;
      error = errno;
    }
  }
  // Checked after mkdir fails, not before, so a directory that another process makes meanwhile
  // gives false instead of EEXIST.
  if (is_existing_directory(path)) return false;
  return base::os_error(error);
}

}  // namespace tallyport::service::internal
