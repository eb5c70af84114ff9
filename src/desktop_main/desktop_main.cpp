/*
 * Finds the user's data directory, opens the store there and hands it to the graphical
 * application. A failure at any of these steps comes back as a status to one place, which shows it
 * in a dialog, so nothing below that point reports errors itself.
 */
#include "desktop_main/desktop_main.h"

#include <cstdlib>
#include <vector>

#include "base/process.h"
#include "gui/run_gui.h"
#include "service/data_directory.h"

namespace tallyport::desktop_main {

namespace {

// A variable that is set but empty yields an empty string, not nullopt. The value is copied
// because a later change to the environment may overwrite what getenv points to.
std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

base::Status open_and_run(const base::Clock& clock, base::Executor& executor) {
  TP_TRY_ASSIGN(std::filesystem::path path,
                user_data_directory(environment_variable, service::account_home_directory));
  base::Result<service::DataDirectory> opened = service::open_store(std::move(path));
  if (!opened) {
    // Held by another process: the store's sentence alone, ended, without the lock call's
    // reason.
    if (opened.error().kind() == base::ErrorKind::busy) {
      return base::Error(std::string(service::kBusyDataDirectoryMessage) + ".",
                         base::ErrorKind::busy);
    }
    return opened.error();
  }
  service::DataDirectory store = std::move(*opened);
  return gui::run_gui(std::move(store), std::nullopt, std::nullopt, clock, executor);
}

}  // namespace

base::Result<std::filesystem::path> user_data_directory(
    const std::function<std::optional<std::string>(const char*)>& variable,
    const std::function<std::optional<std::string>()>& account_home) {
  // The `service::` qualifier is needed: unqualified, the name would find this function and
  // recurse.
  std::optional<std::filesystem::path> path = service::user_data_directory(variable, account_home);
  if (!path) return base::Error(std::string(kNoUserDataDirectory));
  return std::move(*path);
}

void show_startup_error(const base::Error& error) {
  // The "=" forms keep a message that starts with "-" from reading as an option.
  std::vector<std::string> args = {"--error", "--no-markup",
                                   "--title=" + std::string(kStartupDialogTitle),
                                   "--text=" + error.to_string(), "--ok-label=OK"};
  base::WaitLimits limits;
  // The call blocks until the dialog closes, so this deadline bounds how long an unanswered one
  // keeps the process.
  limits.deadline = std::chrono::hours(24);  // the analyst reads the message at their own pace
  (void)base::run_process("zenity", args, base::SpawnOptions{}, limits);
}

void desktop_main(const base::Clock& clock, base::Executor& executor) {
  base::Status ran = open_and_run(clock, executor);
  // open_and_run has returned, so its local store is destroyed before the dialog starts waiting.
  if (!ran) show_startup_error(ran.error());
}

}  // namespace tallyport::desktop_main
