#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/digest.h"

namespace tallyport::base {

void random_bytes(unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without secure randomness no identifier can be trusted; nothing to recover.
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
}

std::string uuid_v4_from_bytes(const unsigned char (&in)[16]) {
  unsigned char b[16];
  for (int i = 0; i < 16; ++i) b[i] = in[i];
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string hex = to_hex(b, 16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string new_uuid() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  return uuid_v4_from_bytes(bytes);
}

}  // namespace tallyport::base
