#pragma once

// The declared command tree of `tallyport`, and the short spellings with which the commands
// declare their nodes.

#include <string>
#include <string_view>
#include <utility>

#include "main/cli/parser.h"

namespace tallyport::main::cli {

inline constexpr std::string_view kProgramName = "tallyport";
inline constexpr std::string_view kProgramVersion = "0.5.3";

// The whole tree: `tallyport` with its global `--data-dir`, every declared subcommand, the
// version and the about text.
CommandNode build_cli();

// Appends the declared subcommands to `command`, in help order.
CommandNode add_subcommands(CommandNode command);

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

// A command that only groups subcommands: one is required, and alone it shows its help.
CommandNode family(CommandNode command, std::string about);

// The subcommands of the command families, appended to the family's node.
CommandNode add_case_subcommands(CommandNode command);
CommandNode add_profile_subcommands(CommandNode command);
CommandNode add_workflow_subcommands(CommandNode command);
CommandNode add_feed_subcommands(CommandNode command);
CommandNode add_deploy_subcommands(CommandNode command);
CommandNode add_history_subcommands(CommandNode command);

}  // namespace tallyport::main::cli
