#pragma once

// The declared command tree of `tallyport`, and the short spellings with which the commands
// declare their nodes.

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "main/cli/parser.h"
#include "model/program_version.h"

namespace tallyport::main::cli {

inline constexpr std::string_view kProgramName = "tallyport";
inline constexpr std::string_view kProgramVersion = model::kProgramVersion;

// The whole tree: `tallyport` with its global `--data-dir`, every declared subcommand, the
// version and the about text.
CommandNode build_cli();

// Appends the nodes of `declared` (a list of `CommandDeclaration`s or of a family's
// `SubcommandDeclaration`s) to `command`, in their order, which is the help order.
template <typename Declaration>
CommandNode add_subcommands(CommandNode command, std::span<const Declaration> declared) {
  for (const Declaration& row : declared) {
    command = std::move(command).subcommand(row.tree(CommandNode(std::string(row.name))));
  }
  return command;
}

// Short spellings so the declarations read as a table.
inline Argument option(std::string id, ValueParser parser) {
  return Argument::option(std::move(id), std::move(parser));
}
inline Argument positional(std::string id, ValueParser parser) {
  return Argument::positional(std::move(id), std::move(parser));
}
inline Argument flag(std::string id) { return Argument::flag(std::move(id)); }
inline ValueParser path() { return ValueParser::path(); }
inline ValueParser text() { return ValueParser::text(); }
inline ValueParser count() { return ValueParser::count(); }
inline ValueParser socket_address() { return ValueParser::socket_address(); }

// A command that only groups the subcommands `declared`: one is required, and alone it shows
// its help.
template <typename Declaration>
CommandNode family(CommandNode command, std::span<const Declaration> declared, std::string about) {
  return add_subcommands(std::move(command), declared)
      .subcommand_required(true)
      .help_when_no_args(true)
      .about(std::move(about));
}

// The options of `export`, `case export` and `workflow export`: -o, --format (csv unless given)
// and --all.
Argument export_output();
Argument export_format();
Argument export_all();

// What `decide` and `workflow decide` take after the file they change: --id and --value
// (repeatable), --all, --decision, --reason and -o.
CommandNode add_decision_arguments(CommandNode command);

}  // namespace tallyport::main::cli
