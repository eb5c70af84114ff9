#pragma once

// Which file a path names, and whether that file is still the one that was read.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/fs.h"
#include "base/result.h"

namespace tallyport::base {

// A file's place on disk and the state of its content. Two paths name the same file when
// device and inode agree; a file is unchanged while size and modification time agree too.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;

  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& info);

// The identity of the file a path names, after following links; nothing when no file is
// there (a dangling link included).
Result<std::optional<FileIdentity>> find_file_identity(const std::filesystem::path& path);

// The identity of an open file.
Result<FileIdentity> file_identity(int fd);

// What a status says a file is, as the words of a message: "a directory", "a FIFO", ...
std::string_view file_kind_words(mode_t mode);

// Opens the file for reading and holds an exclusive advisory lock on it until the result is
// closed, so that runs of this program which read and then replace the same file take turns.
// Waits for a run that holds it.
Result<UniqueFd> lock_file_for_update(const std::filesystem::path& path);

}  // namespace tallyport::base
