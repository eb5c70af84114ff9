/*
 * Draws random bytes from the kernel and formats them as version-4 UUID text. Single and batched
 * generation share the same formatter; the batch merely refills a block when all its slots are
 * used.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <algorithm>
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
    // getrandom may return fewer bytes than asked, so the loop continues after what has arrived.
    done += static_cast<std::size_t>(got);
  }
}

std::string uuid_v4_from_bytes(const unsigned char (&in)[16]) {
  unsigned char b[16];
  for (int i = 0; i < 16; ++i) b[i] = in[i];
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // Hex digits in groups of 8, 4, 4, 4 and 12, written in place.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(36, '-');
  std::size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    // The string starts out as all hyphens, so stepping over these positions leaves the separators
    // in place.
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    out[at++] = kDigits[b[i] >> 4];
    out[at++] = kDigits[b[i] & 0x0F];
  }
  return out;
}

std::string new_uuid() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  return uuid_v4_from_bytes(bytes);
}

std::string UuidBatch::next() {
  // The counter starts at kUuids, so the first call fills the block.
  if (used_ == kUuids) {
    random_bytes(bytes_, sizeof bytes_);
    used_ = 0;
  }
  unsigned char bytes[16];
  std::copy_n(bytes_ + 16 * used_++, 16, bytes);
  return uuid_v4_from_bytes(bytes);
}

}  // namespace tallyport::base
