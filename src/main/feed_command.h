#pragma once

// `feed pull`, which runs before the store is opened and without its lock.

#include <filesystem>

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/console.h"

namespace tallyport::main {

base::Status run_feed(const cli::Command& command, const std::filesystem::path& data_dir,
                      Console& console);

}  // namespace tallyport::main
