#include "main/console.h"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/utf8.h"

namespace tallyport::main {

namespace {

constexpr std::string_view kStandardOutputFailure = "Could not write to standard output";

}  // namespace

base::Status FdOutputStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return base::Ok{};
}

base::Status write_result(Console& console, std::string_view text) {
  base::Status written = console.out.write(text);
  if (!written) return std::move(written).error().context(std::string(kStandardOutputFailure));
  return base::Ok{};
}

void write_confirmation(Console& console, std::string_view text) { (void)console.err.write(text); }

std::string display_path(const std::filesystem::path& path) {
  return base::utf8_lossy(path.native());
}

base::Status close_standard_output() {
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
    return base::os_error(errno).context(std::string(kStandardOutputFailure));
  }
  return base::Ok{};
}

}  // namespace tallyport::main
