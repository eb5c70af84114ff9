#pragma once

// The data directory: an analyst's local state under one exclusive lock.
//
// Layout inside the directory:
//   .tallyport.lock   empty file whose flock (LOCK_EX, never waited for) marks the directory open
//   cases/            one case document per case, "<id>.json"
//   profiles/         one profile document per saved profile, "<id>.json"
//   history.sqlite3   the history index (history module); other subsystems keep files here too

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/result.h"

namespace tallyport::service {

inline constexpr std::string_view kLockFileName = ".tallyport.lock";
inline constexpr std::string_view kCasesFolder = "cases";
inline constexpr std::string_view kProfilesFolder = "profiles";
// Without its final stop, so that the lock call's reason follows it after ": " as every other
// cause does; shown alone (the desktop's dialog), it ends with one.
inline constexpr std::string_view kBusyDataDirectoryMessage =
    "This data directory is already open in another Tallyport process. Close it or choose "
    "--data-dir";

// The opened, locked data directory. The lock is held for exactly the life of this value; it
// moves with the value (also to another thread) and is released when the value is dropped.
class DataDirectory {
 public:
  DataDirectory(DataDirectory&&) noexcept = default;
  DataDirectory& operator=(DataDirectory&&) noexcept = default;
  DataDirectory(const DataDirectory&) = delete;
  DataDirectory& operator=(const DataDirectory&) = delete;

  // The path exactly as it was given to the open: not made absolute, not canonicalised.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend base::Result<DataDirectory> open_data_directory(std::filesystem::path path);
  DataDirectory(std::filesystem::path path, base::UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  base::UniqueFd lock_;
};

// The per-user data directory that both programs open by default: "tallyport" inside
// XDG_DATA_HOME when that holds an absolute path, else inside ".local/share" of the home
// directory, which is HOME when set and not empty and otherwise the account's; none when no home
// directory is known. `variable` reads the environment and `account_home` the password database.
std::optional<std::filesystem::path> user_data_directory(
    const std::function<std::optional<std::string>(const char* name)>& variable,
    const std::function<std::optional<std::string>()>& account_home);

// The current user's home directory in the password database; none without an entry or with an
// empty one.
std::optional<std::string> account_home_directory();

// Creates the directory (and its parents) if needed, locks it and creates "cases" and
// "profiles". Fails with the busy message when another handle holds the lock, in this process or
// another. Nothing created before a failure is removed.
base::Result<DataDirectory> open_data_directory(std::filesystem::path path);

// The store's entry point; the errors are those of `open_data_directory`.
base::Result<DataDirectory> open_store(std::filesystem::path path);

// What a program that found no room for a file of the data directory `directory` (a full disk,
// or no free inode, on any file it had to make) says, with `error` as its cause: which of the
// two the disk lacks, what to free, and `then`, what to do next ("run the command again"). Any
// other error is returned as it is.
base::Error with_full_disk_advice(base::Error error, const std::filesystem::path& directory,
                                  std::string_view then);

// 1 to 100 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_document_id(std::string_view id);
// `is_valid_document_id`, failing with "Invalid document ID".
base::Status check_document_id(std::string_view id);

// "<data dir>/cases/<id>.json" and "<data dir>/profiles/<id>.json". Only the identifier is checked;
// the disk is not touched.
base::Result<std::filesystem::path> case_document_path(const DataDirectory& directory,
                                                       std::string_view id);
base::Result<std::filesystem::path> profile_document_path(const DataDirectory& directory,
                                                          std::string_view id);

// The full paths of the regular "*.json" files in the folder of `kind` ("cases" or "profiles"),
// sorted by file name byte by byte. Symbolic links are skipped. All or nothing: one unreadable
// entry fails the whole listing.
base::Result<std::vector<std::filesystem::path>> list_document_files(const DataDirectory& directory,
                                                                     std::string_view kind);

}  // namespace tallyport::service
