#pragma once

// The subcommands of `tallyport` and of its command families, each declared once, in one row:
// its node in the command tree, the reader of its matches into the typed `Command` (or the
// family's typed form), and how it runs. The tree, the parser and the dispatch all walk the
// same rows, so adding a command is its typed form in parsed_command.h and one row: in
// main/commands.cpp for a command of its own, in its family's file (main/case_commands.cpp
// and the like) for a subcommand.

#include <filesystem>
#include <span>
#include <string_view>
#include <variant>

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
  // Reads the command's matches.
  base::Result<Command, UsageError> (*read)(Fields& fields);
  // Runs the command with the opened store; null for those that run before it is opened.
  base::Status (*run)(const Command& command, CommandContext& context);
  // Runs the command before the store is opened and without its lock; null for the others.
  base::Status (*run_unlocked)(const Command& command, const std::filesystem::path& data_dir,
                               Console& console, const base::Clock& clock);
};

// Every subcommand in help order, which is also the order of `Command`'s alternatives, so
// `declared_commands()[command.value.index()]` is the declaration of `command`.
std::span<const CommandDeclaration> declared_commands();

// A subcommand of a family, declared as a command is. `Run` is the family's function type:
// each family hands its subcommands what they all run with (the opened store, the history
// database, the workflow's output). A family's rows stand in the order of its typed form's
// alternatives, so `rows[command.value.index()]` is the row of `command`.
template <typename Family, typename Run>
struct SubcommandDeclaration {
  std::string_view name;
  CommandNode (*tree)(CommandNode node);
  base::Result<Family, UsageError> (*read)(Fields& fields);
  Run* run;
};

// A row's run: `Run` given the alternative `T` of the command (or of the family's typed form)
// and whatever else the row's function type passes on.
template <typename T, auto Run, typename Family, typename... Context>
auto run_as(const Family& command, Context... context)
    -> decltype(Run(std::get<T>(command.value), context...)) {
  return Run(std::get<T>(command.value), context...);
}

}  // namespace tallyport::main::cli
