#include "service/data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "model/review.h"

namespace tallyport::service {

namespace {

using base::Error;
using base::Result;
using base::Status;

class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;
  ~DirCloser() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A directory that cannot be read counts as not empty, so its mode is left alone.
bool is_empty_directory(const std::filesystem::path& path) {
  DirCloser dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_dot_entry(entry->d_name)) return false;
  }
  return true;
}

bool holds_lock_file(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat((path / kLockFileName).c_str(), &info) == 0;
}

// The directory is made private unless it is an existing folder that was never a data
// directory (a home directory, /tmp): tightening such a folder would break its other users.
Status make_private(const std::filesystem::path& path, bool created) {
  if (!created && !holds_lock_file(path) && !is_empty_directory(path)) return base::Ok{};
  if (::chmod(path.c_str(), 0700) != 0) return base::os_error(errno);
  return base::Ok{};
}

// Under the lock no other process is writing here, so every temporary file of the document
// writer is what a killed save left behind. Failures are ignored: a leftover harms nothing
// (the listing skips it) and must not keep the store from opening.
void remove_stale_temporary_files(const std::filesystem::path& folder) {
  DirCloser dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!base::is_staged_file_name(entry->d_name)) continue;
    struct stat info;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
  }
}

// The extension is what follows the last "." when that "." is not the first byte.
bool has_json_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

Result<std::filesystem::path> document_path(const DataDirectory& directory, std::string_view folder,
                                            std::string_view id) {
  TP_TRY_STATUS(check_document_id(id));
  std::string name(id);
  name += ".json";
  return directory.path() / folder / name;
}

}  // namespace

std::optional<std::filesystem::path> user_data_directory(
    const std::function<std::optional<std::string>(const char* name)>& variable,
    const std::function<std::optional<std::string>()>& account_home) {
  if (auto xdg = variable("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) {
    return std::filesystem::path(*xdg) / "tallyport";
  }
  std::optional<std::string> home = variable("HOME");
  if (!home || home->empty()) home = account_home();
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".local/share/tallyport";
}

std::optional<std::string> account_home_directory() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int failed = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // An entry too long for the buffer is read again into a larger one.
    if (failed == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (failed != 0 || found == nullptr) return std::nullopt;
    break;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

Result<DataDirectory> open_data_directory(std::filesystem::path path) {
  auto created = base::create_directories(path);
  if (!created) {
    return std::move(created).error().context(
        fmt::format("Create data directory {}", base::path_text(path)));
  }
  // Every failure names its path: a bare "Operation not permitted" says nothing of where.
  Status made_private = make_private(path, *created);
  if (!made_private) {
    return std::move(made_private)
        .error()
        .context(fmt::format("Restrict access to data directory {}", base::path_text(path)));
  }

  // Close-on-exec, so the external tools started later never inherit (and hold) the lock.
  const std::filesystem::path lock_path = path / kLockFileName;
  int raw = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (raw < 0) {
    return base::os_error(errno).context(fmt::format("Open {}", base::path_text(lock_path)));
  }
  base::UniqueFd lock(raw);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return base::os_error(errno)
        .context(std::string(kBusyDataDirectoryMessage))
        .with_kind(base::ErrorKind::busy);
  }

  for (std::string_view folder : {kCasesFolder, kProfilesFolder}) {
    auto made = base::create_directories(path / folder);
    if (!made) {
      return std::move(made).error().context(
          fmt::format("Create {}", base::path_text(path / folder)));
    }
    remove_stale_temporary_files(path / folder);
  }
  return DataDirectory(std::move(path), std::move(lock));
}

Result<DataDirectory> open_store(std::filesystem::path path) {
  return open_data_directory(std::move(path));
}

base::Error with_full_disk_advice(base::Error error, const std::filesystem::path& directory,
                                  std::string_view then) {
  if (!base::is_disk_full(error)) return error;
  const std::string disk = "The disk that holds the data directory " + base::path_text(directory);
  // Out of inodes, freeing bytes does not help: the entries come back as files are removed,
  // many at once where many small files are.
  if (base::disk_shortage(directory) == base::DiskShortage::file_entries) {
    return std::move(error).context(
        fmt::format("{} has no free file entries left; remove many small files on it (old "
                    "backups, logs) and {}",
                    disk, then));
  }
  return std::move(error).context(fmt::format(
      "{} is full; free space on it (old backups, logs or other large files there) and {}", disk,
      then));
}

bool is_valid_document_id(std::string_view id) { return model::is_document_id(id); }

Status check_document_id(std::string_view id) {
  if (!is_valid_document_id(id)) return Error("Invalid document ID");
  return base::Ok{};
}

Result<std::filesystem::path> case_document_path(const DataDirectory& directory,
                                                 std::string_view id) {
  return document_path(directory, kCasesFolder, id);
}

Result<std::filesystem::path> profile_document_path(const DataDirectory& directory,
                                                    std::string_view id) {
  return document_path(directory, kProfilesFolder, id);
}

Result<std::vector<std::filesystem::path>> list_document_files(const DataDirectory& directory,
                                                               std::string_view kind) {
  if (kind != kCasesFolder && kind != kProfilesFolder) return Error("Unknown data directory");
  const std::filesystem::path folder = directory.path() / kind;
  DirCloser dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) return base::os_error(errno);

  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return base::os_error(errno);
      break;
    }
    if (is_dot_entry(entry->d_name)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return base::os_error(errno);
      }
      regular = S_ISREG(info.st_mode);
    }
    if (regular && has_json_extension(entry->d_name)) names.emplace_back(entry->d_name);
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::ranges::sort(names);
  std::vector<std::filesystem::path> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(folder / name);
  return paths;
}

}  // namespace tallyport::service
