#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace tallyport::base {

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

// Opens a path that came from outside for reading. A final component that is a symbolic
// link is refused rather than followed, a FIFO or device is never waited on, and the open
// descriptor must be a regular file, so a path swapped after it was inspected cannot
// redirect or block the read.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// Reads from `fd` until its end or until `max_bytes` bytes have been read, whichever comes
// first. A caller that must detect "more than N" asks for N + 1.
Result<std::string> read_up_to(int fd, std::uint64_t max_bytes);

// Opens `path` with `open_regular_file` and reads it whole; a file holding more than
// `max_bytes` bytes fails with "{path} exceeds {max_bytes} bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace tallyport::base
