#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tallyport::base {

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// The same digits in place, for a caller that keeps them elsewhere than in a string.
using Sha256Hex = std::array<char, 64>;
Sha256Hex sha256_hex_digits(std::string_view bytes);

std::string to_hex(const unsigned char* bytes, std::size_t n);

// A SHA-256 digest in progress; bytes may be fed in any pieces. On a processor with the SHA
// instructions it is computed here, with no allocation; elsewhere through OpenSSL.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // The digest in the same state, fed on apart from this one.
  Sha256 copy() const;

  void update(std::string_view bytes);
  std::array<unsigned char, 32> finish();
  std::string finish_hex();

 private:
  struct Fallback;
  // The chaining value, the bytes of the unfinished block, and how many bytes came so far.
  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> block_;
  std::uint64_t length_ = 0;
  // OpenSSL's context, where the processor's instructions are not used.
  std::unique_ptr<Fallback> fallback_;
};

}  // namespace tallyport::base
