#pragma once

#include <cstddef>
#include <cstdint>

// The SHA-256 compression function (FIPS 180-4, section 6.2.2) on the processor's SHA
// instructions, and the choice of whether digests use it. `state` is the eight words of the
// chaining value, a first; each block is 64 bytes of message.
namespace tallyport::base::internal {

// Whether digests begun now use sha256_compress_extensions: where the processor has the SHA
// instructions with SSSE3 and SSE4.1, unless a test turned them off. Elsewhere (valgrind's
// emulated processor among them) they go through OpenSSL.
bool sha256_uses_extensions();

// Only where sha256_uses_extensions() has been true.
void sha256_compress_extensions(std::uint32_t* state, const unsigned char* blocks,
                                std::size_t count);

// The last block or two of a message of `length` bytes whose final `length % 64` bytes are at
// `rest`: the 1 bit, zeros, and the length in bits. Only where sha256_uses_extensions().
void sha256_finish_extensions(std::uint32_t* state, const unsigned char* rest,
                              std::uint64_t length);

// The chaining value as the digest's 64 lower-case hexadecimal digits. Only where
// sha256_uses_extensions().
void sha256_hex_extensions(const std::uint32_t* state, char* out);

// For tests: digests begun after this call go through OpenSSL (true), or again through the
// processor's instructions where it has them (false).
void sha256_force_fallback_for_testing(bool force);

}  // namespace tallyport::base::internal
