#pragma once

// `feed pull`, which runs before the store is opened and without its lock.

#include <filesystem>

#include "base/result.h"
#include "base/time.h"
#include "main/cli/parsed_command.h"
#include "main/console.h"

namespace tallyport::main {

base::Status run_feed(const cli::Command& command, const std::filesystem::path& data_dir,
                      Console& console, const base::Clock& clock);

}  // namespace tallyport::main
