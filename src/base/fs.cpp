#include "base/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/internal/spare_pages.h"
#include "base/new_file.h"
#include "base/os_error.h"
#include "base/parallel.h"
#include "base/temp_file.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::base {

using internal::give_back_pages;
using internal::page_size;
using internal::SparePages;

namespace {

constexpr int kTemporaryNameAttempts = 65'536;

bool is_existing_directory(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Error at_path(Error error, const std::filesystem::path& path) {
  return Error(fmt::format("{} at path \"{}\"", error.to_string(), path_text(path)), error.kind());
}

// Creates, fills and flushes the temporary file in `directory`.
Result<std::unique_ptr<StagedFile>> stage(const std::filesystem::path& directory,
                                          std::string_view bytes, FileWriterSystem& system) {
  TP_TRY_ASSIGN(auto file, create_staged_file(directory, system));
  TP_TRY_STATUS(file->write_all(bytes));
  TP_TRY_STATUS(file->sync());
  return file;
}

}  // namespace

DiskShortage disk_shortage(const std::filesystem::path& path) {
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  struct statvfs room {};
  while (::statvfs(at.c_str(), &room) != 0) {
    if (errno != ENOENT) return DiskShortage::none;
    std::filesystem::path up = at.parent_path();
    if (up.empty()) up = ".";
    if (up == at) return DiskShortage::none;
    at = std::move(up);
  }
  const bool privileged = ::geteuid() == 0;
  const auto blocks = privileged ? room.f_bfree : room.f_bavail;
  const auto inodes = privileged ? room.f_ffree : room.f_favail;
  if (blocks == 0) return DiskShortage::bytes;
  // A file system that counts no inodes (f_files 0) never runs out of them.
  if (room.f_files > 0 && inodes == 0) return DiskShortage::file_entries;
  return DiskShortage::none;
}

Result<bool> create_directories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return os_error(ENOENT);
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
  if (is_existing_directory(path)) return false;
  return os_error(error);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

std::string_view file_type_name(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  int raw;
  do {
    raw = ::open(path.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return os_error(errno);
  UniqueFd fd(raw);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) {
    return Error(
        fmt::format("{} is {}, not a regular file", path_text(path), file_type_name(info.st_mode)));
  }
  return fd;
}

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// How much a read to the end should make room for at first: a regular file's size plus one
// byte to see it end, in one buffer, since growing block by block copies a large document
// several times over.
std::uint64_t expected_read_size(int fd) {
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
    return static_cast<std::uint64_t>(info.st_size) + 1;
  }
  return kReadChunk;
}

// Reads on to the end of `fd`, or to `max_bytes` in all, after the `filled` bytes at `data()`
// in room for `capacity`; `grow(n)` makes room for at least n bytes and gives the room made.
// Gives the bytes filled.
template <typename Data, typename Grow>
Result<std::size_t> read_rest(int fd, std::uint64_t max_bytes, std::size_t filled,
                              std::size_t capacity, Data&& data, Grow&& grow) {
  while (filled < max_bytes) {
    if (filled == capacity) {
      TP_TRY_ASSIGN(capacity, grow(static_cast<std::size_t>(std::min<std::uint64_t>(
                                  std::max(capacity * 2, kReadChunk), max_bytes))));
    }
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity, max_bytes)) - filled;
    ssize_t got = ::read(fd, data() + filled, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

Result<std::string> read_up_to(int fd, std::uint64_t max_bytes) {
  std::string out;
  out.resize(static_cast<std::size_t>(std::min(expected_read_size(fd), max_bytes)));
  TP_TRY_ASSIGN(const std::size_t filled,
                read_rest(
                    fd, max_bytes, 0, out.size(), [&] { return out.data(); },
                    [&](std::size_t n) -> Result<std::size_t> {
                      out.resize(n);
                      return n;
                    }));
  out.resize(filled);
  return out;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      released_(std::exchange(other.released_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    FileBytes gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

void FileBytes::release_before(std::size_t offset) {
  const std::size_t page = page_size();
  const std::size_t end = std::min(offset, size_) / page * page;
  if (end <= released_) return;
  // Advice only: where it fails, the pages stay until the whole buffer goes.
  (void)::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

Status FileBytes::grow(std::size_t capacity) {
  const std::size_t page = page_size();
  capacity = (std::max<std::size_t>(capacity, 1) + page - 1) / page * page;
  void* p = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return os_error(errno);
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
  return Ok{};
}

Status FileBytes::read_in_stretches(int fd, std::size_t size, Executor& executor) {
  // A large file's stretches are read on several threads: the copying and the page faults of
  // a hundred MiB then take a fraction of the time they take on one.
  constexpr std::size_t kStretch = std::size_t{8} << 20;
  const std::size_t stretches = (size + kStretch - 1) / kStretch;
  std::vector<int> failures(stretches, 0);
  std::vector<char> ended_early(stretches, 0);
  for_each_index(executor, stretches, 1, [&](std::size_t i) {
    std::size_t at = i * kStretch;
    const std::size_t end = std::min(size, at + kStretch);
    while (at < end) {
      const ssize_t got = ::pread(fd, data_ + at, end - at, static_cast<off_t>(at));
      if (got < 0) {
        if (errno == EINTR) continue;
        failures[i] = errno;
        return;
      }
      if (got == 0) {
        ended_early[i] = 1;
        return;
      }
      at += static_cast<std::size_t>(got);
    }
  });
  for (int failure : failures) {
    if (failure != 0) return os_error(failure);
  }
  // A file that shrank while it was read is read again from its start, in order; the reading
  // goes on past the size in order too, to see a file that grew.
  const bool whole = std::find(ended_early.begin(), ended_early.end(), 1) == ended_early.end();
  size_ = whole ? size : 0;
  if (::lseek(fd, static_cast<off_t>(size_), SEEK_SET) < 0) return os_error(errno);
  return Ok{};
}

Result<FileBytes> FileBytes::read_up_to(int fd, std::uint64_t max_bytes, Executor* executor) {
  const std::uint64_t expect = expected_read_size(fd);
  FileBytes out;
  TP_TRY_STATUS(out.grow(static_cast<std::size_t>(std::min(expect, max_bytes))));
  if (executor != nullptr && expect - 1 >= kParallelReadFrom && expect <= max_bytes) {
    TP_TRY_STATUS(out.read_in_stretches(fd, static_cast<std::size_t>(expect - 1), *executor));
  }
  TP_TRY_ASSIGN(out.size_, read_rest(
                               fd, max_bytes, out.size_, out.capacity_, [&] { return out.data_; },
                               [&](std::size_t n) -> Result<std::size_t> {
                                 TP_TRY_STATUS(out.grow(n));
                                 return out.capacity_;
                               }));
  return out;
}

namespace {

// How much a file read ahead takes in at a time.
constexpr std::size_t kReadAheadChunk = std::size_t{1} << 20;

// Takes the pages released since the last call, to be given back by the caller: the reading
// thread gives them back while it reads, so that the parser does not wait on the system.
std::pair<std::size_t, std::size_t> take_released(std::size_t& given_back, std::size_t released) {
  return {std::exchange(given_back, released), released};
}

}  // namespace

struct ReadAheadFile::State {
  Mutex mutex;
  CondVar changed;
  std::size_t filled GUARDED_BY(mutex) = 0;      // bytes in
  std::size_t released GUARDED_BY(mutex) = 0;    // bytes the parser is done with, in whole pages
  std::size_t given_back GUARDED_BY(mutex) = 0;  // of those, bytes handed back to the system
  std::size_t wanted GUARDED_BY(mutex) = 0;      // bytes the reader waits for
  bool ended GUARDED_BY(mutex) = false;
  bool whole GUARDED_BY(mutex) = false;
  bool stopping GUARDED_BY(mutex) = false;
  std::thread reading;  // started once, joined by the destructor
};

Result<std::unique_ptr<ReadAheadFile>> ReadAheadFile::start(UniqueFd fd, std::size_t size,
                                                            std::size_t ahead) {
  void* p = ::mmap(nullptr, std::max<std::size_t>(size, 1), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return os_error(errno);
  std::unique_ptr<ReadAheadFile> file(
      new ReadAheadFile(std::move(fd), static_cast<char*>(p), size, ahead));
  try {
    file->state_->reading = std::thread([raw = file.get()] {
      leave_interruptions_to_other_threads();
      raw->read_on();
    });
  } catch (const std::system_error& e) {
    return Error(e.what(), ErrorKind::io);
  }
  return file;
}

ReadAheadFile::ReadAheadFile(UniqueFd fd, char* data, std::size_t size, std::size_t ahead)
    : fd_(std::move(fd)),
      data_(data),
      size_(size),
      ahead_(std::max(ahead, kReadAheadChunk)),
      state_(std::make_unique<State>()) {}

ReadAheadFile::~ReadAheadFile() {
  {
    MutexLock lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (state_->reading.joinable()) state_->reading.join();
  ::munmap(data_, std::max<std::size_t>(size_, 1));
}

void ReadAheadFile::read_on() {
  State& s = *state_;
  std::size_t at = 0;
  bool whole = false;
  SparePages spare(data_);
  for (;;) {
    std::size_t room = 0;
    std::pair<std::size_t, std::size_t> done;
    bool may_read = false;
    {
      MutexLock lock(s.mutex);
      const auto wanted = [&]() REQUIRES(s.mutex) {
        return at >= size_ || at < s.released + ahead_ || at <= s.wanted;
      };
      while (!s.stopping && !wanted() && s.released <= s.given_back) s.changed.wait(s.mutex);
      if (s.stopping) break;
      done = take_released(s.given_back, s.released);
      may_read = wanted();
      room = std::min(size_ - at, kReadAheadChunk);
    }
    spare.add(done);
    spare.trim(size_ - at);
    if (!may_read) continue;
    if (room == 0) {
      // One byte more shows a file that grew after its size was taken.
      char extra = 0;
      ssize_t got = ::pread(fd_.get(), &extra, 1, static_cast<off_t>(at));
      while (got < 0 && errno == EINTR) got = ::pread(fd_.get(), &extra, 1, static_cast<off_t>(at));
      whole = got == 0;
      break;
    }
    spare.place(at, room);
    const ssize_t got = ::pread(fd_.get(), data_ + at, room, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // an error, or a file that shrank
    at += static_cast<std::size_t>(got);
    {
      MutexLock lock(s.mutex);
      s.filled = at;
    }
    s.changed.notify_all();
  }
  spare.give_back_all();
  std::pair<std::size_t, std::size_t> done;
  {
    MutexLock lock(s.mutex);
    s.ended = true;
    s.whole = whole;
    done = take_released(s.given_back, s.released);
  }
  s.changed.notify_all();
  give_back_pages(data_, done);
}

std::size_t ReadAheadFile::wait_beyond(std::size_t have) {
  State& s = *state_;
  MutexLock lock(s.mutex);
  if (s.filled <= have && !s.ended) {
    s.wanted = std::max(s.wanted, have + 1);
    s.changed.notify_all();
    while (s.filled <= have && !s.ended) s.changed.wait(s.mutex);
  }
  return s.filled;
}

void ReadAheadFile::release_before(std::size_t offset) {
  State& s = *state_;
  std::pair<std::size_t, std::size_t> done;
  {
    MutexLock lock(s.mutex);
    const std::size_t to = std::min(offset, s.filled) / page_size() * page_size();
    if (to <= s.released) return;
    s.released = to;
    // Once the reading has ended, nobody else is left to give them back.
    if (s.ended) done = take_released(s.given_back, s.released);
  }
  s.changed.notify_all();
  give_back_pages(data_, done);
}

bool ReadAheadFile::read_whole() {
  State& s = *state_;
  MutexLock lock(s.mutex);
  s.wanted = SIZE_MAX;
  s.changed.notify_all();
  while (!s.ended) s.changed.wait(s.mutex);
  return s.whole;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TP_TRY_ASSIGN(UniqueFd fd, open_regular_file(path, Links::refuse));
  const std::uint64_t ask = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  TP_TRY_ASSIGN(std::string bytes, read_up_to(fd.get(), ask));
  if (bytes.size() > max_bytes) {
    return Error(fmt::format("{} exceeds {} bytes", path_text(path), max_bytes),
                 ErrorKind::too_large);
  }
  return bytes;
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) system_.close(fd_);
  if (!moved_) system_.unlink(path_.c_str());  // a failed removal is ignored
}

Status StagedFile::write_all(std::string_view bytes) {
  return write_all(std::span<const std::string_view>(&bytes, 1));
}

Status StagedFile::write_all(std::span<const std::string_view> pieces) {
  // In groups of this many pieces, far below any system's limit on one call.
  constexpr std::size_t kMostPieces = 64;
  std::array<iovec, kMostPieces> vector;
  std::size_t next = 0;    // the first piece not yet in `vector`
  std::size_t offset = 0;  // of it, the bytes already written
  for (;;) {
    int count = 0;
    for (std::size_t p = next; p < pieces.size() && count < static_cast<int>(kMostPieces); ++p) {
      const std::string_view piece = pieces[p].substr(p == next ? offset : 0);
      if (piece.empty()) continue;
      vector[static_cast<std::size_t>(count++)] = {const_cast<char*>(piece.data()), piece.size()};
    }
    if (count == 0) break;
    const ssize_t wrote = count == 1 ? system_.write(fd_, vector[0].iov_base, vector[0].iov_len)
                                     : system_.writev(fd_, vector.data(), count);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return at_path(os_error(errno), path_);
    }
    written_ += static_cast<std::uint64_t>(wrote);
    // Past the bytes written, which may end inside a piece.
    auto left = static_cast<std::size_t>(wrote);
    while (next < pieces.size() && left >= pieces[next].size() - offset) {
      left -= pieces[next].size() - offset;
      offset = 0;
      ++next;
    }
    offset += left;
  }
  // A large file goes to disk while the rest of it is written, so the sync at the end has
  // little left to wait for. Only a start: a failure here shows up at the sync.
  constexpr std::uint64_t kWritebackStep = 8 << 20;
  if (written_ - written_back_ >= kWritebackStep) {
    (void)system_.start_writeback(fd_, written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return Ok{};
}

Status StagedFile::sync() {
  int result;
  do {
    result = system_.fsync(fd_);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return os_error(errno);
  return Ok{};
}

std::filesystem::path write_directory(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

namespace {

constexpr std::string_view kStagedFileMark = ".tmptallyport-";

bool all_alnum(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return is_ascii_alnum(c); });
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return is_ascii_digit(c); });
}

}  // namespace

const std::string& staged_file_prefix() {
  static const std::string prefix = process_temp_prefix(kStagedFileMark);
  return prefix;
}

bool is_staged_file_name(std::string_view name) {
  if (name.size() == 10 && name.starts_with(".tmp")) return all_alnum(name.substr(4));
  if (!name.starts_with(kStagedFileMark)) return false;
  name.remove_prefix(kStagedFileMark.size());
  const std::size_t dot = name.find('.');
  const std::size_t dash = name.find('-');
  if (dot == std::string_view::npos || dash == std::string_view::npos || dash < dot) return false;
  return all_digits(name.substr(0, dot)) && all_digits(name.substr(dot + 1, dash - dot - 1)) &&
         name.size() - dash - 1 == 6 && all_alnum(name.substr(dash + 1));
}

void remove_leftover_staged_files(const std::filesystem::path& directory) {
  remove_leftover_temp_files(directory, kStagedFileMark);
}

void FileWriterSystem::remove_leftovers_once(const std::filesystem::path& directory) {
  // Held while the folder is swept, so no file this process stages there meanwhile is judged.
  MutexLock lock(swept_mutex_);
  if (swept_.insert(directory.native()).second) remove_leftover_staged_files(directory);
}

Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& directory,
                                                       FileWriterSystem& system) {
  // Absolute, so the file is removed from the right place even if the working directory moves.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(directory, error);
  if (error) return os_error(error.value());
  system.remove_leftovers_once(absolute);

  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::filesystem::path candidate =
        absolute / (staged_file_prefix() + system.random_name_characters());
    const InterruptionsDeferred deferred;  // until the file is registered
    int fd = system.create_exclusive(candidate.c_str());
    if (fd >= 0) return std::make_unique<StagedFile>(system, std::move(candidate), fd);
    if (errno != EEXIST) return at_path(os_error(errno), candidate);
  }
  return at_path(Error("too many temporary files exist", ErrorKind::io), absolute);
}

Status replace_with(std::unique_ptr<StagedFile> file, const std::filesystem::path& target,
                    FileWriterSystem& system) {
  if (system.rename(file->path().c_str(), target.c_str()) != 0) {
    return os_error(errno).context(fmt::format("Save {}", path_text(target)));
  }
  file->mark_moved();
  return Ok{};
}

int FileWriterSystem::create_exclusive(const char* path) {
  return ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

ssize_t FileWriterSystem::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

ssize_t FileWriterSystem::writev(int fd, const iovec* pieces, int count) {
  return ::writev(fd, pieces, count);
}

int FileWriterSystem::fsync(int fd) { return ::fsync(fd); }

int FileWriterSystem::start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                           SYNC_FILE_RANGE_WRITE);
}

int FileWriterSystem::rename(const char* from, const char* to) { return std::rename(from, to); }

int FileWriterSystem::rename_noreplace(const char* from, const char* to) {
  if (noreplace_missing_.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  int result = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (result != 0 && errno == ENOSYS) noreplace_missing_.store(true, std::memory_order_relaxed);
  return result;
}

int FileWriterSystem::link(const char* from, const char* to) { return ::link(from, to); }

int FileWriterSystem::unlink(const char* path) { return ::unlink(path); }

int FileWriterSystem::close(int fd) { return ::close(fd); }

std::string FileWriterSystem::random_name_characters() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  unsigned char pool[32];
  while (out.size() < 6) {
    ssize_t got = ::getrandom(pool, sizeof pool, 0);
    if (got <= 0) continue;  // interrupted; the urandom pool never fails otherwise
    for (ssize_t i = 0; i < got && out.size() < 6; ++i) {
      // 248 = 4 * 62: drop the bytes above it so every character is equally likely.
      if (pool[i] < 248) out += kAlphabet[pool[i] % kAlphabet.size()];
    }
  }
  return out;
}

FileWriterSystem& system_file_writer() {
  static FileWriterSystem system;
  return system;
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes,
                            FileWriterSystem& system) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return Error("Choose a file, not a directory");
  const std::filesystem::path directory = write_directory(target);
  auto created = base::create_directories(directory);
  if (!created) {
    return std::move(created).error().context(fmt::format("Create {}", path_text(directory)));
  }
  TP_TRY_ASSIGN(auto file, stage(directory, bytes, system));
  return replace_with(std::move(file), target, system);
}

Error existing_output_error(const std::filesystem::path& path, std::string_view noun) {
  return Error(fmt::format("A file already exists at {}. Choose a new filename for {}.",
                           path_text(path), noun),
               ErrorKind::conflict);
}

Status write_new_file_with(const std::filesystem::path& target,
                           const std::function<Status(StagedFile&)>& fill,
                           FileWriterSystem& system) {
  return write_new_file_with(target, kPublication, fill, system);
}

Status write_new_file_with(const std::filesystem::path& target, NewFile written,
                           const std::function<Status(StagedFile&)>& fill,
                           FileWriterSystem& system) {
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    return existing_output_error(target, written.noun.empty() ? "the publication" : written.noun);
  }
  const std::filesystem::path directory = write_directory(target);
  auto created = base::create_directories(directory);
  if (!created) {
    return std::move(created).error().context(fmt::format("Create {}", path_text(directory)));
  }
  TP_TRY_ASSIGN(auto file, create_staged_file(directory, system));
  TP_TRY_STATUS(fill(*file));
  TP_TRY_STATUS(file->sync());

  const char* from = file->path().c_str();
  int result = system.rename_noreplace(from, target.c_str());
  if (result != 0 && (errno == ENOSYS || errno == EINVAL)) {
    // Without the no-replace rename, a hard link gives the same guarantee: it fails with EEXIST
    // rather than replace anything. The temporary name is then removed by the destructor.
    result = system.link(from, target.c_str());
    if (result == 0) return Ok{};
  }
  if (result != 0) {
    return os_error(errno).context(fmt::format(
        "Create new {} {}", written.noun.empty() ? "publication" : "file", path_text(target)));
  }
  file->mark_moved();
  return Ok{};
}

Status write_new_file(const std::filesystem::path& target, std::string_view bytes,
                      FileWriterSystem& system) {
  return write_new_file(target, bytes, kPublication, system);
}

Status write_new_file(const std::filesystem::path& target, std::string_view bytes, NewFile written,
                      FileWriterSystem& system) {
  return write_new_file_with(
      target, written, [bytes](StagedFile& file) { return file.write_all(bytes); }, system);
}

}  // namespace tallyport::base
