#pragma once

// `serve`: the team server in the foreground, holding the data directory until it stops.

#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"
#include "main/cli/parsed_command.h"
#include "main/console.h"
#include "service/data_directory.h"

namespace tallyport::main {

base::Status run_serve(const cli::Command::Serve& command, service::DataDirectory store,
                       Console& console, const base::Clock& clock, base::Executor& executor);

}  // namespace tallyport::main
