#pragma once

// The subcommands of `tallyport`, each declared once: its node in the command tree, the reader
// of its matches into the typed `Command`, and how it runs. The tree, the parser and the
// dispatch all walk the same list, so adding a command is its typed form in parsed_command.h
// and one entry in main/commands.cpp.

#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "main/cli/parsed_command.h"
#include "main/cli/parser.h"

namespace tallyport::main {
struct CommandContext;
struct Console;
}  // namespace tallyport::main

namespace tallyport::main::cli {

struct CommandDeclaration {
  std::string_view name;
  // Adds the arguments, subcommands and about text to the command's own node.
  CommandNode (*tree)(CommandNode node);
  // Reads the command's matches; `fields` reads the same matches one argument at a time.
  base::Result<Command, UsageError> (*read)(Fields& fields, ArgMatches& matches);
  // Runs the command with the opened store; null for those that run before it is opened.
  base::Status (*run)(const Command& command, CommandContext& context);
  // Runs the command before the store is opened and without its lock; null for the others.
  base::Status (*run_unlocked)(const Command& command, const std::filesystem::path& data_dir,
                               Console& console, const base::Clock& clock);
};

// Every subcommand in help order, which is also the order of `Command`'s alternatives, so
// `declared_commands()[command.value.index()]` is the declaration of `command`.
std::span<const CommandDeclaration> declared_commands();

}  // namespace tallyport::main::cli
