#include "base/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tallyport::base {

namespace {

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Opens something on the lowest free descriptor, which is `fd` while those below it are open.
void hold(int fd) {
  int held = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  // Without /dev/null (a bare chroot) the root folder holds the number: nothing can be written
  // to it, which is what a closed stream gave.
  if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY);
  if (held >= 0 && held != fd) {
    ::dup2(held, fd);
    ::close(held);
  }
}

}  // namespace

ClosedStandardDescriptors hold_standard_descriptors() {
  ClosedStandardDescriptors closed{is_closed(STDIN_FILENO), is_closed(STDOUT_FILENO),
                                   is_closed(STDERR_FILENO)};
  if (closed.input) hold(STDIN_FILENO);
  if (closed.output) hold(STDOUT_FILENO);
  if (closed.error) hold(STDERR_FILENO);
  return closed;
}

}  // namespace tallyport::base
