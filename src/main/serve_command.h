#pragma once

// `serve`: the team server in the foreground, holding the data directory until it stops.

#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"
#include "main/cli/parsed_command.h"
#include "main/console.h"
#include "main/environment.h"
#include "service/data_directory.h"

namespace tallyport::main {

// The enrichment lookups read their provider keys from `environment` and reach the providers
// as it says; it must outlive the process's work.
base::Status run_serve(const cli::Command::Serve& command, service::DataDirectory store,
                       Console& console, const Environment& environment, const base::Clock& clock,
                       base::Executor& executor);

}  // namespace tallyport::main
