#include "base/fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/os_error.h"

namespace tallyport::base {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return os_error(errno);
  UniqueFd fd(raw);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return Error(fmt::format("{} is not a regular file", path.string()));
  return fd;
}

Result<std::string> read_up_to(int fd, std::uint64_t max_bytes) {
  constexpr std::size_t kChunk = 64 * 1024;
  // A regular file's size, plus one byte to see it end, is read in one buffer; growing a
  // string block by block copies a large document several times over.
  std::uint64_t expect = kChunk;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
    expect = static_cast<std::uint64_t>(info.st_size) + 1;
  }
  std::string out;
  out.resize(static_cast<std::size_t>(std::min(expect, max_bytes)));
  std::size_t filled = 0;
  while (filled < max_bytes) {
    if (filled == out.size()) {
      out.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(out.size() * 2, kChunk), max_bytes)));
    }
    ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TP_TRY_ASSIGN(UniqueFd fd, open_regular_file(path));
  const std::uint64_t ask = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  TP_TRY_ASSIGN(std::string bytes, read_up_to(fd.get(), ask));
  if (bytes.size() > max_bytes) {
    return Error(fmt::format("{} exceeds {} bytes", path.string(), max_bytes));
  }
  return bytes;
}

}  // namespace tallyport::base
