#pragma once

// The body of `tallyport-desktop`: the default data directory under its lock, then the desktop
// application; every failure is shown in a native message dialog and the process ends with
// status 0 all the same.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"

namespace tallyport::desktop_main {

inline constexpr std::string_view kNoUserDataDirectory = "Cannot determine the user data directory";
inline constexpr std::string_view kStartupDialogTitle = "Tallyport could not open";

// The per-user data directory of both programs (`service::user_data_directory`), the one this
// program always opens; fails with kNoUserDataDirectory without a home directory.
base::Result<std::filesystem::path> user_data_directory(
    const std::function<std::optional<std::string>(const char*)>& variable,
    const std::function<std::optional<std::string>()>& account_home);

// Shows the error with its causes as plain text in a modal error dialog with one OK button
// ("zenity" by argument vector; the desktop portal has no message dialog) and waits for it to
// close. Nothing is reported when no dialog can be shown.
void show_startup_error(const base::Error& error);

// Every time the desktop records is read from `clock`; its parallel work runs on `executor`.
void desktop_main(const base::Clock& clock, base::Executor& executor);

}  // namespace tallyport::desktop_main
