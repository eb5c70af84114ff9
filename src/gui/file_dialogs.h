#pragma once

// File choosers. The desktop asks through this interface so that tests can answer in place of
// the analyst; the real one runs `zenity` by argument vector and waits for its answer on the
// GUI thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tallyport::gui {

// One named filter on an extension ("Tallyport review", "json"), and on more where one name
// covers several ("Credential files": json and txt).
struct FileFilter {
  std::string name;
  std::string extension;
  std::vector<std::string> more_extensions = {};
};

inline constexpr std::string_view kNoFileChooser =
    "No file chooser is available. Install zenity to choose files.";

// (gui/portal_chooser.h gives the chooser of the desktop portal, with zenity as its fallback.)

// Each call returns the choice, none when the analyst dismissed the chooser, or an error when
// no chooser could be shown.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual base::Result<std::optional<std::filesystem::path>> open_file(
      const FileFilter& filter) = 0;
  virtual base::Result<std::optional<std::vector<std::filesystem::path>>> open_files() = 0;
  virtual base::Result<std::optional<std::filesystem::path>> open_folder() = 0;
  virtual base::Result<std::optional<std::filesystem::path>> save_file(
      std::string_view default_name, const FileFilter& filter) = 0;
  // The chooser of a file that is created new and never replaces one (credentials, downloads):
  // it does not offer to replace an existing file, where the chooser can be told so.
  virtual base::Result<std::optional<std::filesystem::path>> save_new_file(
      std::string_view default_name, const FileFilter& filter) {
    return save_file(default_name, filter);
  }
};

std::shared_ptr<FileDialogs> zenity_file_dialogs();

// The arguments given to zenity for each kind of chooser.
std::vector<std::string> zenity_open_file_args(const FileFilter& filter);
std::vector<std::string> zenity_save_file_args(std::string_view default_name,
                                               const FileFilter& filter);
std::vector<std::string> zenity_save_new_file_args(std::string_view default_name,
                                                   const FileFilter& filter);

}  // namespace tallyport::gui
