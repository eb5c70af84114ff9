#pragma once

// The desktop portal's file chooser (org.freedesktop.portal.FileChooser), driven through
// `gdbus` by argument vector: a monitor of the portal's signals is started first, then the
// request is made with a handle token of ours, and the chooser's answer is the Response signal
// on the request object that ends with that token.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "gui/file_dialogs.h"

namespace tallyport::gui {

struct PortalRequest {
  enum class Kind { open_file, open_files, open_folder, save_file };
  Kind kind = Kind::open_file;
  std::optional<FileFilter> filter;
  std::string current_name;  // save_file only
};

// The arguments of `gdbus call` for the request, with `token` as its handle token.
std::vector<std::string> portal_call_args(const PortalRequest& request, std::string_view token);

// What the Response signal for `token` in the monitor's output says: the chosen paths, none
// when the analyst dismissed the chooser, or a failure; Pending while the signal has not come.
struct PortalPending {};
using PortalAnswer = std::variant<PortalPending, std::optional<std::vector<std::filesystem::path>>>;
base::Result<PortalAnswer> parse_portal_response(std::string_view monitor_output,
                                                 std::string_view token);

// The chooser that asks the portal when one runs on the session bus, else zenity; with neither
// each call fails with kNoFileChooser.
std::shared_ptr<FileDialogs> desktop_file_dialogs();

}  // namespace tallyport::gui
