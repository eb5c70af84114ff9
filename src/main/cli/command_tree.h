#pragma once

// The declared command tree of `tallyport`.

#include <string_view>

#include "main/cli/parser.h"

namespace tallyport::main::cli {

inline constexpr std::string_view kProgramName = "tallyport";
inline constexpr std::string_view kProgramVersion = "0.5.3";

// The whole tree: `tallyport` with its global `--data-dir`, every subcommand, the version
// and the about text.
CommandNode build_cli();

// Appends the eighteen subcommands to `command`, in help order.
CommandNode add_subcommands(CommandNode command);

// Appends the nine `case` subcommands to `command`.
CommandNode add_case_subcommands(CommandNode command);

}  // namespace tallyport::main::cli
