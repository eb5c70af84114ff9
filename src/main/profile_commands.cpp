#include "main/profile_commands.h"

#include <fmt/format.h>

#include "main/printing.h"
#include "service/profile_store.h"

namespace tallyport::main {

namespace {

using cli::ProfileCommand;

base::Status run(const ProfileCommand::List&, CommandContext& context) {
  TP_TRY_ASSIGN(auto profiles, service::list_profiles(context.store, context.services));
  return print_json_pretty(context.console, profiles);
}

base::Status run(const ProfileCommand::Export& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Profile profile,
                service::find_profile(context.store, command.id, context.services));
  return service::write_profile_document(command.output, profile, context.services.files);
}

base::Status run(const ProfileCommand::Save& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Profile profile, service::read_profile_document(command.input));
  TP_TRY_STATUS(service::save_profile(context.store, profile, context.services));
  write_confirmation(context.console, fmt::format("Saved profile {}\n", profile.id));
  return base::Ok{};
}

}  // namespace

base::Status run_profile_command(const cli::ProfileCommand& command, CommandContext& context) {
  return std::visit([&](const auto& chosen) { return run(chosen, context); }, command.value);
}

}  // namespace tallyport::main
