#pragma once

#include <string_view>

#include "base/error.h"

namespace tallyport::evidence::internal {

// The decoder's error for bytes that are not valid UTF-8: where the first invalid
// sequence starts.
base::Error utf8_decode_error(std::string_view bytes);

}  // namespace tallyport::evidence::internal
