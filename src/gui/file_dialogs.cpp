/*
 * Implements the file choosers by running zenity as a child process and reading the choice it
 * prints from a temporary file. Each method builds an argument list and passes it to run_zenity,
 * by way of one_path where a single path is expected. Callers must tell three outcomes apart: an
 * error when the chooser could not be used, an empty optional when nothing was chosen, and
 * otherwise the choice. The call returns only after the child has ended, so the calling thread
 * waits for the analyst.
 */
#include "gui/file_dialogs.h"

#include <fstream>
#include <sstream>

#include "base/process.h"
#include "base/temp_file.h"

namespace tallyport::gui {

namespace {

// zenity's own exit status for a dismissed chooser.
constexpr int kZenityCancelled = 1;

// A filter named "Publication bundle" with extension zip becomes "--file-filter=Publication bundle
// | *.zip"; each further extension adds another pattern after a space.
std::string filter_arg(const FileFilter& filter) {
  std::string arg = "--file-filter=" + filter.name + " | *." + filter.extension;
  for (const std::string& more : filter.more_extensions) arg += " *." + more;
  return arg;
}

// Runs zenity and returns its standard output without the final line feed; none when the
// analyst dismissed it.
base::Result<std::optional<std::string>> run_zenity(const std::vector<std::string>& args) {
  base::Result<base::TempDir> dir = base::TempDir::create(base::system_temp_directory(), "chooser");
  if (!dir) return base::Error(std::string(kNoFileChooser));
  base::SpawnOptions options;
  options.stdout_path = dir->path() / "choice";
  base::WaitLimits limits;
  limits.deadline = std::chrono::hours(24);  // the analyst chooses at their own pace
  limits.output_cap = 1 << 20;
  base::Result<base::ProcessOutcome> outcome = base::run_process("zenity", args, options, limits);
  // A failure to start and an end other than a normal exit get the same error, so callers need
  // only one notice.
  if (!outcome || outcome->end != base::ProcessOutcome::End::exited) {
    return base::Error(std::string(kNoFileChooser));
  }
  // Must come before the general test for a nonzero status, which would otherwise report a
  // dismissed chooser as an error.
  if (outcome->code == kZenityCancelled) return std::optional<std::string>();
  if (outcome->code != 0) return base::Error(std::string(kNoFileChooser));
  std::ifstream in(*options.stdout_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string chosen = std::move(text).str();
  while (!chosen.empty() && chosen.back() == '\n') chosen.pop_back();
  // A successful exit that printed nothing counts as no choice, so callers never receive an empty
  // path.
  if (chosen.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(chosen));
}

// Takes the whole output as one path and does not split it, so it suits only argument lists
// without --multiple.
base::Result<std::optional<std::filesystem::path>> one_path(const std::vector<std::string>& args) {
  TP_TRY_ASSIGN(std::optional<std::string> chosen, run_zenity(args));
  if (!chosen) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::move(*chosen));
}

// Has no data members, so calls share nothing and each runs a zenity process of its own.
class ZenityFileDialogs final : public FileDialogs {
 public:
  base::Result<std::optional<std::filesystem::path>> open_file(const FileFilter& filter) override {
    return one_path(zenity_open_file_args(filter));
  }
  base::Result<std::optional<std::vector<std::filesystem::path>>> open_files() override {
    // A line feed cannot be typed into a file name in the chooser, so it separates the paths.
    TP_TRY_ASSIGN(std::optional<std::string> chosen,
                  run_zenity({"--file-selection", "--multiple", "--separator=\n"}));
    if (!chosen) return std::optional<std::vector<std::filesystem::path>>();
    std::vector<std::filesystem::path> paths;
    std::istringstream lines(*chosen);
    // The output "/a/x.txt", a line feed and "/b/y.csv" gives two paths in that order; blank lines
    // are skipped.
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) paths.emplace_back(line);
    }
    return std::optional<std::vector<std::filesystem::path>>(std::move(paths));
  }
  base::Result<std::optional<std::filesystem::path>> open_folder() override {
    return one_path({"--file-selection", "--directory"});
  }
  base::Result<std::optional<std::filesystem::path>> save_file(std::string_view default_name,
                                                               const FileFilter& filter) override {
    return one_path(zenity_save_file_args(default_name, filter));
  }
  base::Result<std::optional<std::filesystem::path>> save_new_file(
      std::string_view default_name, const FileFilter& filter) override {
    return one_path(zenity_save_new_file_args(default_name, filter));
  }
};

}  // namespace

std::vector<std::string> zenity_open_file_args(const FileFilter& filter) {
  return {"--file-selection", filter_arg(filter)};
}

// --confirm-overwrite has the chooser ask before it accepts the name of an existing file. The
// default name is only a suggestion that the analyst can change.
std::vector<std::string> zenity_save_file_args(std::string_view default_name,
                                               const FileFilter& filter) {
  return {"--file-selection", "--save", "--confirm-overwrite",
          "--filename=" + std::string(default_name), filter_arg(filter)};
}

// The same list without --confirm-overwrite, so it does not request that question from the
// chooser.
std::vector<std::string> zenity_save_new_file_args(std::string_view default_name,
                                                   const FileFilter& filter) {
  return {"--file-selection", "--save", "--filename=" + std::string(default_name),
          filter_arg(filter)};
}

// Callers hold only the FileDialogs interface; the class itself stays private to this source.
std::shared_ptr<FileDialogs> zenity_file_dialogs() { return std::make_shared<ZenityFileDialogs>(); }

}  // namespace tallyport::gui
