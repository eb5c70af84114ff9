#pragma once

// Authenticated encryption of small secrets with AES-256-GCM: a random 96-bit nonce, the cipher
// text and the 128-bit tag, bound to an associated text (for example the record that owns the
// secret) so that a sealed value moved to another record no longer opens.

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tallyport::base {

using SecretKey = std::array<unsigned char, 32>;

// nonce (12 bytes) | cipher text | tag (16 bytes).
Result<std::string> seal_secret(const SecretKey& key, std::string_view plain,
                                std::string_view associated);

// Fails for a value that was not sealed with this key and associated text, or was changed.
Result<std::string> open_secret(const SecretKey& key, std::string_view sealed,
                                std::string_view associated);

}  // namespace tallyport::base
