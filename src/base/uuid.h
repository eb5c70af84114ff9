#pragma once

#include <cstddef>
#include <string>

namespace tallyport::base {

// Fills `out` with bytes from the operating system's secure random source.
void random_bytes(unsigned char* out, std::size_t n);

// A random UUID of version 4: 36 lower-case hyphenated characters.
std::string new_uuid();

// Version-4 UUIDs as new_uuid makes them, their random bytes taken from the operating system a
// block at a time instead of one call each: for work that makes many at once. Used by one
// thread at a time.
class UuidBatch {
 public:
  std::string next();

 private:
  static constexpr std::size_t kUuids = 256;
  unsigned char bytes_[16 * kUuids];
  std::size_t used_ = kUuids;
};

// The UUID text of 16 given bytes with the version and variant bits set.
std::string uuid_v4_from_bytes(const unsigned char (&bytes)[16]);

}  // namespace tallyport::base
