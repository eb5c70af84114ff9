#pragma once

#include <filesystem>
#include <string>

namespace tallyport::service::internal {

// A path as message text: its bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tallyport::service::internal
