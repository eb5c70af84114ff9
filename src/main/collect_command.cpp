/*
 * Runs a collection with the clock, environment and outbound settings of the command context, then
 * prints the resulting source changes as JSON. An error from the collection ends the command
 * before anything is printed here.
 */
#include "main/collect_command.h"

#include "base/utf8.h"
#include "collection/collection.h"
#include "collection/public_host.h"
#include "main/printing.h"

namespace tallyport::main {

base::Status run_collect(const cli::Command::Collect& command, CommandContext& context) {
  collection::CollectionSettings settings{.clock = context.services.clock};
  settings.environment = [&context](const std::string& name) {
    return context.environment.variable(name.c_str());
  };
  // Production has no pins of its own; tests point the configured names at loopback here.
  base::http::ClientOptions outbound = context.environment.outbound_client();
  settings.extra_ca_pem = outbound.extra_ca_pem;
  // The closure owns the moved pins. A configured pin wins only on an exact host name and port
  // 443; other hosts are resolved through the system resolver.
  settings.pin_host = [pins = std::move(outbound.pins)](
                          const std::string& host) -> base::Result<base::http::AddressPin> {
    for (const base::http::AddressPin& pin : pins) {
      if (pin.host == host && pin.port == 443) return pin;
    }
    return collection::pin_public_host(host, 443, collection::system_resolver());
  };
  TP_TRY_ASSIGN(
      std::vector<model::SourceChange> changes,
      collection::run_collection(command.config, command.output_dir, command.state, settings));
  // All paths are checked before printing, so one invalid path suppresses the whole list, though
  // the collection has already run.
  for (const model::SourceChange& change : changes) {
    if (!base::is_valid_utf8(change.output)) {
      return base::Error("path contains invalid UTF-8 characters");
    }
  }
  return print_json_pretty(context.console, changes);
}

}  // namespace tallyport::main
