#pragma once

// The body of the `tallyport` process: parse the command line, choose the data directory,
// open the store under its lock, run the one command and turn the outcome into the exit
// status. Only `run_program` turns an error into text; everything below it returns errors
// unchanged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"
#include "main/cli/parsed_command.h"
#include "main/console.h"
#include "main/environment.h"

namespace tallyport::main {

inline constexpr std::string_view kNoDataDirectoryMessage =
    "Cannot determine a user data directory; pass --data-dir";

// `--data-dir` as typed; otherwise the per-user data directory (`service::user_data_directory`)
// of the environment's variables and account.
base::Result<std::filesystem::path> resolve_data_directory(
    const std::optional<std::filesystem::path>& data_dir, const Environment& environment);

class HeldUntilExit;

// Runs one parsed command line; prints results and confirmations, never the error. Returns
// the exit status: 0, or the status of a workflow command that printed its own refusal.
// Every time the command records or compares with is read from `clock`, and its parallel work
// runs on `executor`. With `held_until_exit`, the command leaves its large structures there for
// the caller to drop with the process.
base::Result<int> run(cli::Cli cli, const Environment& environment, Console& console,
                      const base::Clock& clock, base::Executor& executor,
                      HeldUntilExit* held_until_exit = nullptr);

// The process from its arguments (program path first) to its exit status: 0 on success and
// after help or the version, 2 for a refused command line, a workflow command's own status
// (2, 3 or 5), 1 for any other error, whose one line "Tallyport: " + message and causes goes
// to standard error.
int run_program(const std::vector<std::string>& argv, const Environment& environment,
                Console& console, const base::Clock& clock, base::Executor& executor,
                HeldUntilExit* held_until_exit = nullptr);

}  // namespace tallyport::main
