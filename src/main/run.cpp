/*
 * Carries a command line from its arguments to an exit status. `run_program` parses it and hands a
 * parsed command to `run`, which settles the data directory, checks the output paths, opens the
 * store if the command needs it and calls the declared handler. Errors travel back up as values
 * and become one printed line at the end of `run_program`.
 */
#include "main/run.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "engine/analysis.h"
#include "main/cli/declared_commands.h"
#include "main/command_context.h"
#include "main/output_guard.h"
#include "server/store/server_store.h"
#include "service/data_directory.h"
#include "service/store_context.h"

namespace tallyport::main {

base::Result<std::filesystem::path> resolve_data_directory(
    const std::optional<std::filesystem::path>& data_dir, const Environment& environment) {
  if (data_dir) return *data_dir;
  std::optional<std::filesystem::path> user =
      service::user_data_directory([&](const char* name) { return environment.variable(name); },
                                   [&] { return environment.account_home_directory(); });
  if (!user) return base::Error(std::string(kNoDataDirectoryMessage));
  return std::move(*user);
}

base::Result<int> run(cli::Cli cli, const Environment& environment, Console& console,
                      const base::Clock& clock, base::Executor& executor,
                      HeldUntilExit* held_until_exit) {
  using cli::Command;
  // A command line without a subcommand starts the GUI.
  Command command = cli.command ? std::move(*cli.command) : Command{Command::Gui{}};
  const cli::CommandDeclaration& declared = cli::declared_commands()[command.value.index()];
  TP_TRY_ASSIGN(std::filesystem::path data_dir, resolve_data_directory(cli.data_dir, environment));
  // This comes before the store is opened and before either kind of handler runs, so a refused
  // output path stops the command before it has done any work.
  TP_TRY_STATUS(check_outputs(file_roles(command), data_dir));
  // Such a command gets the directory's path instead of an opened store, and its success is status
  // 0.
  if (declared.run_unlocked != nullptr) {
    TP_TRY_STATUS(declared.run_unlocked(command, data_dir, console, clock));
    return 0;
  }
  base::Result<service::DataDirectory> opened = service::open_store(data_dir);
  if (!opened) {
    // A disk with no room for the data directory's folders and lock file is named as such, and
    // the server's start in its own words, as it is for the files of the team database.
    if (std::holds_alternative<Command::Serve>(command.value)) {
      return server::with_full_disk_advice(std::move(opened).error(), data_dir);
    }
    return service::with_full_disk_advice(std::move(opened).error(), data_dir,
                                          "run the command again");
  }
  // The store is a local of this function, so it is given up on return, whether the command
  // succeeded or failed.
  service::DataDirectory store = std::move(*opened);
  const engine::EngineServices engine(clock, executor);
  service::StoreContext services{engine, clock};
  CommandContext context{store, console, engine, services, environment};
  context.held_until_exit = held_until_exit;
  TP_TRY_STATUS(declared.run(command, context));
  // A handler can succeed and still ask for a nonzero status, as the workflow family does.
  return context.exit_status;
}

int run_program(const std::vector<std::string>& argv, const Environment& environment,
                Console& console, const base::Clock& clock, base::Executor& executor,
                HeldUntilExit* held_until_exit) {
  std::variant<cli::Cli, cli::Exit> parsed = cli::parse_cli(argv);
  base::Status outcome;
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
    if (exit->stream == cli::Stream::standard_error) {
      (void)console.err.write(exit->text);  // usage texts run over several lines
      return exit->status;
    }
    outcome = write_result(console, exit->text);
    // If the text could not be written, control falls through to the error line below and the
    // status becomes 1, even for help.
    if (outcome) return exit->status;
  } else {
    base::Result<int> status = run(std::move(std::get<cli::Cli>(parsed)), environment, console,
                                   clock, executor, held_until_exit);
    if (status) return *status;
    outcome = std::move(status).error();
  }
  write_confirmation(console, fmt::format("Tallyport: {}\n", outcome.error().to_string()));
  return 1;
}

}  // namespace tallyport::main
