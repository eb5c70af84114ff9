#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tallyport::service::internal {

// A path as message text: its bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
std::string lossy_utf8(std::string_view bytes);

}  // namespace tallyport::service::internal
