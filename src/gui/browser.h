#pragma once

// Opening a web page from the desktop: only http and https URLs, handed to the program named by
// BROWSER or to xdg-open as one argument, never through a shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tallyport::gui {

// The serialised form of `text` when it parses as an http or https URL; none otherwise.
std::optional<std::string> browsable_url(std::string_view text);

struct BrowserCommand {
  std::string program;
  std::vector<std::string> args;  // after the program name
  bool operator==(const BrowserCommand&) const = default;
};

// The command that opens `link`: the first program of BROWSER's colon-separated list (`browser`),
// else xdg-open, with the serialised URL as its only argument. Anything but an http or https URL
// is refused with "Only http and https links can be opened".
base::Result<BrowserCommand> browser_command(std::string_view link,
                                             const std::optional<std::string>& browser);

// The value of BROWSER in this program's environment.
std::optional<std::string> browser_variable();

// Starts the command by argument vector, in a session of its own with silent standard streams,
// without waiting for it.
base::Status launch_detached(const BrowserCommand& command);

// Opens an http or https URL through BROWSER or xdg-open; other schemes are refused.
base::Status open_in_browser(std::string_view url);

}  // namespace tallyport::gui
