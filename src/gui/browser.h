#pragma once

// Hands a web address to the desktop's browser launcher.

#include <string_view>

#include "base/result.h"

namespace tallyport::gui {

// Runs `xdg-open` on an http or https URL, by argument vector and in a session of its own so
// the browser it starts outlives nothing of ours; it does not wait for the browser. Other
// schemes are refused.
base::Status open_in_browser(std::string_view url);

}  // namespace tallyport::gui
