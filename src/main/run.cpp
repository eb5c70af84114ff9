#include "main/run.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "base/fs.h"
#include "engine/analysis.h"
#include "main/brief_command.h"
#include "main/case_commands.h"
#include "main/command_context.h"
#include "main/enrich_command.h"
#include "main/history_commands.h"
#include "main/priority_command.h"
#include "main/profile_commands.h"
#include "main/review_commands.h"
#include "server/store/backup.h"
#include "service/data_directory.h"
#include "service/store_context.h"

namespace tallyport::main {

namespace {

using cli::Command;

// A command whose subsystem this build does not have yet.
base::Error not_available(std::string_view name) {
  return base::Error(fmt::format("The {} command is not available in this build yet.", name));
}

template <typename T>
constexpr std::string_view command_name() {
  if constexpr (std::is_same_v<T, Command::Gui>) return "gui";
  if constexpr (std::is_same_v<T, Command::Scan>) return "scan";
  if constexpr (std::is_same_v<T, Command::Decide>) return "decide";
  if constexpr (std::is_same_v<T, Command::Export>) return "export";
  if constexpr (std::is_same_v<T, Command::Case>) return "case";
  if constexpr (std::is_same_v<T, Command::Profile>) return "profile";
  if constexpr (std::is_same_v<T, Command::Batch>) return "batch";
  if constexpr (std::is_same_v<T, Command::Serve>) return "serve";
  if constexpr (std::is_same_v<T, Command::ServerBackup>) return "server-backup";
  if constexpr (std::is_same_v<T, Command::Workflow>) return "workflow";
  if constexpr (std::is_same_v<T, Command::Feed>) return "feed";
  if constexpr (std::is_same_v<T, Command::Enrich>) return "enrich";
  if constexpr (std::is_same_v<T, Command::Brief>) return "brief";
  if constexpr (std::is_same_v<T, Command::Deploy>) return "deploy";
  if constexpr (std::is_same_v<T, Command::Collect>) return "collect";
  if constexpr (std::is_same_v<T, Command::Priority>) return "priority";
  if constexpr (std::is_same_v<T, Command::History>) return "history";
  if constexpr (std::is_same_v<T, Command::DataDir>) return "data-dir";
}

// The commands that run before the store is opened and without its lock.
base::Status run_unlocked(const Command& command, const std::filesystem::path& data_dir,
                          Console& console) {
  if (const auto* backup = std::get_if<Command::ServerBackup>(&command.value)) {
    TP_TRY_STATUS(server::backup_team_database(data_dir, backup->output));
    write_confirmation(console,
                       fmt::format("Team backup saved to {}\n", base::path_text(backup->output)));
    return {};
  }
  return not_available("feed");
}

bool runs_unlocked(const Command& command) {
  return std::holds_alternative<Command::ServerBackup>(command.value) ||
         std::holds_alternative<Command::Feed>(command.value);
}

base::Status dispatch(const Command& command, CommandContext& context) {
  return std::visit(
      [&](const auto& chosen) -> base::Status {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, Command::Scan>) {
          return run_scan(chosen, context);
        } else if constexpr (std::is_same_v<T, Command::Decide>) {
          return run_decide(chosen, context);
        } else if constexpr (std::is_same_v<T, Command::Export>) {
          return run_export(chosen, context);
        } else if constexpr (std::is_same_v<T, Command::Batch>) {
          return run_batch(chosen, context);
        } else if constexpr (std::is_same_v<T, Command::Case>) {
          return run_case_command(chosen.command, context);
        } else if constexpr (std::is_same_v<T, Command::Profile>) {
          return run_profile_command(chosen.command, context);
        } else if constexpr (std::is_same_v<T, Command::History>) {
          return run_history_command(chosen.command, context);
        } else if constexpr (std::is_same_v<T, Command::Enrich>) {
          return run_enrich(chosen, context);
        } else if constexpr (std::is_same_v<T, Command::Brief>) {
          return run_brief(chosen, context);
        } else if constexpr (std::is_same_v<T, Command::Priority>) {
          return run_priority(chosen, context);
        } else if constexpr (std::is_same_v<T, Command::DataDir>) {
          return write_result(context.console, context.store.path().native() + "\n");
        } else {
          return not_available(command_name<T>());
        }
      },
      command.value);
}

}  // namespace

base::Result<std::filesystem::path> resolve_data_directory(
    const std::optional<std::filesystem::path>& data_dir, const Environment& environment) {
  if (data_dir) return *data_dir;
  std::optional<std::filesystem::path> data_home;
  if (auto xdg = environment.variable("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    data_home = std::filesystem::path(*xdg);
  } else {
    std::optional<std::string> home = environment.variable("HOME");
    if (!home || home->empty()) home = environment.account_home_directory();
    if (!home) return base::Error(std::string(kNoDataDirectoryMessage));
    data_home = std::filesystem::path(*home) / ".local/share";
  }
  return *data_home / "tallyport";
}

base::Status run(cli::Cli cli, const Environment& environment, Console& console) {
  Command command = cli.command ? std::move(*cli.command) : Command{Command::Gui{}};
  TP_TRY_ASSIGN(std::filesystem::path data_dir, resolve_data_directory(cli.data_dir, environment));
  if (runs_unlocked(command)) return run_unlocked(command, data_dir, console);
  TP_TRY_ASSIGN(service::DataDirectory store, service::open_store(std::move(data_dir)));
  const model::ReviewValidationServices& engine = engine::engine_services();
  service::StoreContext services{engine};
  CommandContext context{store, console, engine, services, environment};
  return dispatch(command, context);
}

int run_program(const std::vector<std::string>& argv, const Environment& environment,
                Console& console) {
  std::variant<cli::Cli, cli::Exit> parsed = cli::parse_cli(argv);
  base::Status outcome;
  if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
    if (exit->stream == cli::Stream::standard_error) {
      (void)console.err.write(exit->text);  // usage texts run over several lines
      return exit->status;
    }
    outcome = write_result(console, exit->text);
    if (outcome) return exit->status;
  } else {
    outcome = run(std::move(std::get<cli::Cli>(parsed)), environment, console);
    if (outcome) return 0;
  }
  write_confirmation(console, fmt::format("Tallyport: {}\n", outcome.error().to_string()));
  return 1;
}

}  // namespace tallyport::main
