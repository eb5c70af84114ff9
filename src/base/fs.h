#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/interrupt.h"
#include "base/mutex.h"
#include "base/result.h"

// Files and folders. `write_file_replacing` replaces a target atomically: the bytes go into a
// new temporary sibling (mode 0600, O_EXCL, close-on-exec; see `staged_file_prefix` for its
// name), are flushed with fsync and renamed over the target, so a reader or a crash sees the old
// content or the new, never a mix. `write_new_file` does the same but moves the file into place
// with a rename that never replaces anything (renameat2 RENAME_NOREPLACE, or link + unlink where
// that is unavailable). After any failure the target is as it was and the temporary file is gone;
// so it is when the process is stopped by SIGINT, SIGTERM or SIGHUP (the file is registered with
// the interrupt cleanup while it exists), and what a killed run left is removed by a later one.

namespace tallyport::base {

class Executor;

// A path as message text: its bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// What the file system that holds `path` (or, when `path` does not exist yet, its nearest
// existing folder) lacks for one more file, as statvfs tells: nothing, free blocks (bytes), or
// free inodes (file entries) while blocks are left. Root may use the blocks and inodes kept in
// reserve. A file system that cannot be asked lacks nothing that is known.
enum class DiskShortage : std::uint8_t { none, bytes, file_entries };
DiskShortage disk_shortage(const std::filesystem::path& path);

// Creates `path` and every missing parent with `mode` (before the umask). An existing directory,
// or a link to one, is accepted; anything else in the way fails with its system error (EEXIST
// for a regular file). The value is true when the last component was created by this call.
Result<bool> create_directories(const std::filesystem::path& path, mode_t mode = 0777);

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Whether a final symbolic link is followed: yes for a file that the user named, no for a
// path found by walking a folder or archive, or one that this program made itself.
enum class Links { follow, refuse };

// Opens a path that came from outside for reading. A FIFO or device is never waited on, and
// the open descriptor must be a regular file, so a path swapped after it was inspected cannot
// redirect or block the read. Anything else fails with "{path} is {what was found}, not a
// regular file"; a refused link fails with the system's ELOOP error.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links);

// Reads from `fd` until its end or until `max_bytes` bytes have been read, whichever comes
// first. A caller that must detect "more than N" asks for N + 1.
Result<std::string> read_up_to(int fd, std::uint64_t max_bytes);

// A file's bytes in memory mapped for them alone, with transparent huge pages asked for, so
// that reading a document of a hundred MiB costs few page faults, and the part that has been
// used can be given back to the system while the rest is still read.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::string_view view() const { return {data_, size_}; }
  explicit operator std::string_view() const { return view(); }
  // Gives back the whole pages before `offset`; those bytes must not be read again.
  void release_before(std::size_t offset);

  // Reads at most `max_bytes` from `fd`, sized once from a regular file's length.
  static Result<FileBytes> read_up_to(int fd, std::uint64_t max_bytes,
                                      Executor* executor = nullptr);
  // Regular files from this size on are read on the executor's workers, where one is given.
  static constexpr std::size_t kParallelReadFrom = std::size_t{16} << 20;

 private:
  Status grow(std::size_t capacity);
  Status read_in_stretches(int fd, std::size_t size, Executor& executor);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t released_ = 0;
};

// A regular file of a known size read into memory on a thread of its own, at most `ahead`
// bytes past what its reader has given back unless the reader waits for more, so that only a
// stretch of a large file is in memory at once while it is read from front to back.
class ReadAheadFile {
 public:
  // Starts reading `size` bytes of `fd` from its start.
  static Result<std::unique_ptr<ReadAheadFile>> start(UniqueFd fd, std::size_t size,
                                                      std::size_t ahead);
  ReadAheadFile(const ReadAheadFile&) = delete;
  ReadAheadFile& operator=(const ReadAheadFile&) = delete;
  // Stops the reading and gives back all memory.
  ~ReadAheadFile();

  // All `size` bytes; only those before what `wait_beyond` last gave may be read.
  std::string_view view() const { return {data_, size_}; }
  // Waits until more than `have` bytes are in, or the reading has ended; gives the bytes in.
  std::size_t wait_beyond(std::size_t have);
  // Gives back the whole pages before `offset` (on the reading thread while it reads); those
  // bytes must not be read again.
  void release_before(std::size_t offset);
  // Waits for the reading to end: whether the file held exactly `size` bytes and all of them
  // were read without error.
  bool read_whole();

 private:
  ReadAheadFile(UniqueFd fd, char* data, std::size_t size, std::size_t ahead);
  void read_on();

  struct State;
  UniqueFd fd_;
  char* data_;
  std::size_t size_;
  std::size_t ahead_;
  std::unique_ptr<State> state_;
};

// Opens `path` with `open_regular_file`, links refused, and reads it whole; a file holding more
// than `max_bytes` bytes fails with "{path} exceeds {max_bytes} bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The system calls of the two file writers, so tests can make any of them fail. Each returns
// what the system call returns and leaves errno set on failure.
class FileWriterSystem {
 public:
  virtual ~FileWriterSystem() = default;
  // open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
  virtual int create_exclusive(const char* path);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual ssize_t writev(int fd, const iovec* pieces, int count);
  virtual int fsync(int fd);
  // sync_file_range(SYNC_FILE_RANGE_WRITE): starts writing the range to disk without waiting.
  virtual int start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
  virtual int rename(const char* from, const char* to);
  // renameat2(RENAME_NOREPLACE); fails with ENOSYS where the kernel lacks it (then remembered).
  virtual int rename_noreplace(const char* from, const char* to);
  virtual int link(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int close(int fd);
  // Six characters, each one of the 62 ASCII letters and digits.
  virtual std::string random_name_characters();

  // Removes the leftovers of killed runs from `directory` (`remove_leftover_staged_files`) the
  // first time this writer stages a file there, so a folder is swept once per process however
  // many files are written into it.
  void remove_leftovers_once(const std::filesystem::path& directory);

 private:
  std::atomic<bool> noreplace_missing_{false};
  Mutex swept_mutex_;
  std::set<std::string> swept_ GUARDED_BY(swept_mutex_);  // folders swept, by absolute path
};

// The real system calls.
FileWriterSystem& system_file_writer();

// The start of every temporary file's name: ".tmptallyport-", this process's id, a ".", its
// start time (in clock ticks since boot) and a "-"; six random letters or digits follow. The
// name tells a later run which process made the file, and whether that process is gone.
const std::string& staged_file_prefix();

// Whether `name` is the name of a temporary file of the two writers: the form above, or ".tmp"
// and six letters or digits as earlier versions named them.
bool is_staged_file_name(std::string_view name);

// Removes from `directory` the temporary files that runs of this program left there when they
// were killed (named by `staged_file_prefix` for a process that no longer runs, owned by this
// user, regular files). Everything else is left alone; failures are ignored.
void remove_leftover_staged_files(const std::filesystem::path& directory);

// The temporary sibling of one write, for a writer that fills it piece by piece; closed and
// removed when dropped unless it was moved into place, and removed by the interrupt handler if
// the process is stopped while it exists.
class StagedFile {
 public:
  StagedFile(FileWriterSystem& system, std::filesystem::path path, int fd)
      : system_(system), path_(std::move(path)), fd_(fd), cleanup_(InterruptCleanup::file(path_)) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }
  Status write_all(std::string_view bytes);
  // The pieces one after another, in as few system calls as they take.
  Status write_all(std::span<const std::string_view> pieces);
  // fsync, repeated while interrupted.
  Status sync();
  // The file is in place under its new name: nothing is removed any more.
  void mark_moved() {
    moved_ = true;
    cleanup_.release();
  }

 private:
  FileWriterSystem& system_;
  std::filesystem::path path_;
  int fd_;
  InterruptCleanup cleanup_;
  bool moved_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t written_back_ = 0;  // bytes whose writing to disk has been started
};

// The directory of a write: the target's parent, or "." for a bare file name.
std::filesystem::path write_directory(const std::filesystem::path& target);

// Creates the temporary file of one write in `directory` (which must exist), after removing the
// leftovers of killed runs there (`FileWriterSystem::remove_leftovers_once`).
Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& directory,
                                                       FileWriterSystem& system);

// Moves a filled and flushed temporary file over `target`; fails with "Save {target}".
Status replace_with(std::unique_ptr<StagedFile> file, const std::filesystem::path& target,
                    FileWriterSystem& system);

// Replaces `target` with `bytes` atomically.
Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes,
                            FileWriterSystem& system = system_file_writer());

// What a create-new write makes, as its refusal of an existing file names it: by default a
// publication, otherwise the file that `noun` names ("the priority report").
struct NewFile {
  std::string_view noun;  // empty for a publication
};
inline constexpr NewFile kPublication{};

// The refusal of an output that must be new: "A file already exists at PATH. Choose a new
// filename for NOUN." (`noun` as "the backup").
Error existing_output_error(const std::filesystem::path& path, std::string_view noun);

// Creates `target` with `bytes`; never replaces anything that exists at `target`.
Status write_new_file(const std::filesystem::path& target, std::string_view bytes,
                      FileWriterSystem& system = system_file_writer());
// The same for a file that `written` names.
Status write_new_file(const std::filesystem::path& target, std::string_view bytes, NewFile written,
                      FileWriterSystem& system = system_file_writer());

}  // namespace tallyport::base
