#pragma once

// Opening a web page from the desktop: only http and https URLs, handed to the program named by
// BROWSER or to xdg-open as one argument, never through a shell.

#include <sys/types.h>

#include <cstddef>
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

// The browsers the desktop starts: each by argument vector, in a session of its own with silent
// standard streams, never waited for. One that has ended is reaped at the next frame start
// (`reap_ended`), on the drawing thread that starts them, so no thread waits on a browser.
class LaunchedBrowsers {
 public:
  LaunchedBrowsers() = default;
  LaunchedBrowsers(const LaunchedBrowsers&) = delete;
  LaunchedBrowsers& operator=(const LaunchedBrowsers&) = delete;

  base::Status launch(const BrowserCommand& command);
  // Opens an http or https URL through BROWSER or xdg-open; other schemes are refused.
  base::Status open(std::string_view url);
  // Collects the exit of every started browser that has ended, without waiting.
  void reap_ended();
  // How many started browsers have not been seen to end.
  std::size_t running() const { return running_.size(); }

 private:
  std::vector<pid_t> running_;
};

}  // namespace tallyport::gui
