/*
 * Builds the command tree that parsing and help work from: a root node with the global data
 * directory option, below which each declared row adds its own node. Arguments shared by several
 * commands are built here once, so their spelling and help agree. Nodes are passed by value and
 * moved along the chain, so callers must use the returned node.
 */
#include "main/cli/command_tree.h"

#include <string>

#include "main/cli/declared_commands.h"
#include "main/cli/value_sets.h"

namespace tallyport::main::cli {

Argument export_output() {
  return option("output", path()).short_name('o').required().help("File to write the export to");
}
Argument export_format() {
  return option("format", export_format_value_parser()).default_value("csv").help("Export format");
}
Argument export_all() {
  return flag("all").help("Include excluded and unreviewed entries as well as kept entries");
}

// Only --decision is required; the tree accepts a command without --id, --value or --all. The
// empty default of --reason lets it be read as present.
CommandNode add_decision_arguments(CommandNode command) {
  return std::move(command)
      .arg(option("id", text())
               .repeatable()
               .help("Id of an indicator to decide; may be given more than once"))
      .arg(option("value", text())
               .repeatable()
               .help("Canonical value of an indicator to decide; may be given more than once"))
      .arg(flag("all").help("Decide every indicator, replacing the decisions already made"))
      .arg(option("decision", decision_value_parser()).required().help("Decision to record"))
      .arg(option("reason", text()).default_value("").help("Reason recorded with the decision"))
      .arg(option("output", path())
               .short_name('o')
               .help("Save the changed file here instead of rewriting the input"));
}

CommandNode build_cli() {
  CommandNode cli = CommandNode(std::string(kProgramName))
                        .arg(Argument::option("data_dir", ValueParser::path())
                                 .global()
                                 .help("Override the per-user data directory. Only one process may "
                                       "open it at once"));
  // The version set on this root node also makes its help page list -V.
  return add_subcommands(std::move(cli), declared_commands())
      .version(std::string(kProgramVersion))
      .about("Local IOC review and publication. Launch without a command for the desktop app.");
}

}  // namespace tallyport::main::cli
