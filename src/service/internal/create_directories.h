#pragma once

#include <sys/types.h>

#include <filesystem>

#include "base/result.h"

namespace tallyport::service::internal {

// Creates `path` and every missing parent with `mode` (before the umask). An existing directory,
// or a link to one, is accepted; anything else in the way fails with its system error (EEXIST
// for a regular file). The value is true when the last component was created by this call.
base::Result<bool> create_directories(const std::filesystem::path& path, mode_t mode = 0777);

}  // namespace tallyport::service::internal
