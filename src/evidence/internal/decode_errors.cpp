/*
 * Words the two decoding errors, each giving the position of the fault; callers add their own
 * context.
 */
#include "evidence/internal/decode_errors.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tallyport::evidence::internal {

base::Error utf8_decode_error(std::string_view bytes) {
  return base::Error(
      fmt::format("invalid UTF-8 sequence at byte {}", base::utf8_valid_up_to(bytes)));
}

}  // namespace tallyport::evidence::internal

namespace tallyport::evidence::internal {

// `unit_index` counts 16-bit units from 0, after the byte order mark.
base::Error utf16_decode_error(std::size_t unit_index) {
  return base::Error(fmt::format("unpaired surrogate at code unit {}", unit_index));
}

}  // namespace tallyport::evidence::internal
