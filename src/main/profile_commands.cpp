/*
 * Declares the subcommands that list, export and save profiles, and runs the chosen one. Each
 * table row holds a name, a function that describes the arguments, a function that turns parsed
 * fields into a command value, and the handler. The parser's result comes back as a variant whose
 * index picks the row, so table order and variant order must agree. The handlers reach the profile
 * store through the command context and return their errors unprinted.
 */
#include "main/profile_commands.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "main/cli/command_tree.h"
#include "main/printing.h"
#include "service/profile_store.h"

namespace tallyport::main {

namespace {

using cli::ProfileCommand;

base::Status run_profile_list(const ProfileCommand::List&, CommandContext& context) {
  TP_TRY_ASSIGN(auto profiles, service::list_profiles(context.store, context.services));
  return print_json_pretty(context.console, profiles);
}

base::Status run_profile_export(const ProfileCommand::Export& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Profile profile,
                service::find_profile(context.store, command.id, context.services));
  return service::write_profile_document(command.output, profile, context.services.files);
}

base::Status run_profile_save(const ProfileCommand::Save& command, CommandContext& context) {
  // The document is read before the store is touched, so a file that cannot be read as a profile
  // leaves the stored profiles as they were. The confirmation follows the save, so it never
  // announces a profile that was not stored.
  TP_TRY_ASSIGN(model::Profile profile, service::read_profile_document(command.input));
  TP_TRY_STATUS(service::save_profile(context.store, profile, context.services));
  write_confirmation(context.console, fmt::format("Saved profile {}\n", profile.id));
  return base::Ok{};
}

}  // namespace

std::span<const ProfileSubcommand> profile_subcommands() {
  using Read = base::Result<ProfileCommand, cli::UsageError>;
  using cli::CommandNode;
  using cli::Fields;
  using cli::option;
  using cli::path;
  using cli::positional;
  using cli::text;
  // Sized by the variant, so a row too many does not compile. A row too few does compile and
  // leaves an empty entry at the end, so a new alternative needs its row added here. Being static,
  // the table outlives the returned span.
  static const std::array<ProfileSubcommand, std::variant_size_v<decltype(ProfileCommand::value)>>
      rows{{
          {"list", [](CommandNode n) { return std::move(n).about("Print every saved profile"); },
           [](Fields&) -> Read { return ProfileCommand{ProfileCommand::List{}}; },
           cli::run_as<ProfileCommand::List, run_profile_list>},
          {"export",
           [](CommandNode n) {
             return std::move(n)
                 .about("Write a saved profile to a JSON file")
                 .arg(positional("id", text()).required().help("Id of the profile to export"))
                 .arg(option("output", path())
                          .short_name('o')
                          .required()
                          .help("File to write the profile JSON to"));
           },
           [](Fields& f) -> Read {
             ProfileCommand::Export c;
             // The names read here must match those declared in the row's arguments above.
             TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
             TP_TRY_ASSIGN(c.output, f.required<cli::Path>("output"));
             return ProfileCommand{std::move(c)};
           },
           cli::run_as<ProfileCommand::Export, run_profile_export>},
          {"save",
           [](CommandNode n) {
             return std::move(n)
                 .about("Save a profile JSON file into the data directory")
                 .arg(positional("input", path())
                          .required()
                          .help("Profile JSON file to save into the data directory under its id"));
           },
           [](Fields& f) -> Read {
             ProfileCommand::Save c;
             TP_TRY_ASSIGN(c.input, f.required<cli::Path>("input"));
             return ProfileCommand{std::move(c)};
           },
           cli::run_as<ProfileCommand::Save, run_profile_save>},
      }};
  return rows;
}

base::Status run_profile_command(const cli::ProfileCommand& command, CommandContext& context) {
  return profile_subcommands()[command.value.index()].run(command, context);
}

}  // namespace tallyport::main
