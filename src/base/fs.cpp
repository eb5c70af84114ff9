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
  std::string out;
  constexpr std::size_t kChunk = 64 * 1024;
  while (out.size() < max_bytes) {
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunk, max_bytes - static_cast<std::uint64_t>(out.size())));
    std::size_t old = out.size();
    out.resize(old + want);
    ssize_t got = ::read(fd, out.data() + old, want);
    if (got < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    out.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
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
