#include "main/cli/command_tree.h"

#include <string>

#include "main/cli/declared_commands.h"
#include "main/cli/value_sets.h"

namespace tallyport::main::cli {

CommandNode add_decision_arguments(CommandNode command) {
  return std::move(command)
      .arg(option("id", text()).repeatable())
      .arg(option("value", text()).repeatable())
      .arg(flag("all"))
      .arg(option("decision", decision_value_parser()).required())
      .arg(option("reason", text()).default_value(""))
      .arg(option("output", path()).short_name('o'));
}

CommandNode build_cli() {
  CommandNode cli = CommandNode(std::string(kProgramName))
                        .arg(Argument::option("data_dir", ValueParser::path())
                                 .global()
                                 .help("Override the per-user data directory. Only one process may "
                                       "open it at once"));
  return add_subcommands(std::move(cli), declared_commands())
      .version(std::string(kProgramVersion))
      .about("Local IOC review and publication. Launch without a command for the desktop app.");
}

}  // namespace tallyport::main::cli
