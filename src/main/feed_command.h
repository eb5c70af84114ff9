#pragma once

// `feed pull`, which runs before the store is opened and without its lock.

#include <filesystem>
#include <span>

#include "base/result.h"
#include "base/time.h"
#include "main/cli/declared_commands.h"
#include "main/cli/parsed_command.h"
#include "main/console.h"

namespace tallyport::main {

// A `feed` subcommand runs without the store.
using FeedSubcommand =
    cli::SubcommandDeclaration<cli::FeedCommand,
                               base::Status(const cli::FeedCommand&, Console&, const base::Clock&)>;

// The `feed` subcommands, one row each, in help order.
std::span<const FeedSubcommand> feed_subcommands();

base::Status run_feed(const cli::Command& command, const std::filesystem::path& data_dir,
                      Console& console, const base::Clock& clock);

}  // namespace tallyport::main
