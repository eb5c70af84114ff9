#pragma once

// The commands that work on single review files without a case: scan, decide, export and
// batch, with the counts line they share.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"
#include "model/review.h"

namespace tallyport::main {

inline constexpr std::size_t kMaxBatchFiles = 200;

// "{} candidates · {} kept · {} excluded · {} need review · {} import diagnostics\n" on
// standard error.
void print_review_counts(Console& console, const model::Review& review);

base::Status run_scan(const cli::Command::Scan& command, CommandContext& context);
base::Status run_decide(const cli::Command::Decide& command, CommandContext& context);
base::Status run_export(const cli::Command::Export& command, CommandContext& context);
base::Status run_batch(const cli::Command::Batch& command, CommandContext& context);

}  // namespace tallyport::main
