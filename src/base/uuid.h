#pragma once

#include <cstddef>
#include <string>

namespace tallyport::base {

// Fills `out` with bytes from the operating system's secure random source.
void random_bytes(unsigned char* out, std::size_t n);

// A random UUID of version 4: 36 lower-case hyphenated characters.
std::string new_uuid();

// The UUID text of 16 given bytes with the version and variant bits set.
std::string uuid_v4_from_bytes(const unsigned char (&bytes)[16]);

}  // namespace tallyport::base
