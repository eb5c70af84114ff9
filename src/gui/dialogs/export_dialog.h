#pragma once

// The export dialog's formats: each is also the file extension and the chooser's filter.

#include <array>
#include <string_view>

namespace tallyport::gui {

inline constexpr std::array<std::string_view, 4> kExportFormats = {"csv", "json", "txt", "html"};

}  // namespace tallyport::gui
