#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace tallyport::evidence::internal {

// The decoder's error for bytes that are not valid UTF-8: where the first invalid
// sequence starts.
base::Error utf8_decode_error(std::string_view bytes);

// The decoder's error for UTF-16 holding a surrogate without its partner.
base::Error utf16_decode_error(std::size_t unit_index);

}  // namespace tallyport::evidence::internal
