#include "main/console.h"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "base/text.h"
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

void write_confirmation(Console& console, std::string_view text) {
  // Names and messages come from evidence and documents; what they hold must not reach the
  // terminal as controls, and one confirmation or error stays one line.
  bool line = text.ends_with('\n');
  if (line) text.remove_suffix(1);
  std::string shown = base::terminal_text(text);
  if (line) shown += '\n';
  (void)console.err.write(shown);
}

base::Status close_standard_output() {
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) {
    return base::os_error(errno).context(std::string(kStandardOutputFailure));
  }
  return base::Ok{};
}

}  // namespace tallyport::main
