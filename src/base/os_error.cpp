#include "base/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace tallyport::base {

Error os_error(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return Error(fmt::format("{} (os error {})", text, code), ErrorKind::io);
}

}  // namespace tallyport::base
