#include "main/feed_command.h"

#include "deployment/feed_pull.h"
#include "main/printing.h"

namespace tallyport::main {

base::Status run_feed(const cli::Command& command, const std::filesystem::path&, Console& console,
                      const base::Clock& clock) {
  const auto& pull =
      std::get<cli::FeedCommand::Pull>(std::get<cli::Command::Feed>(command.value).command.value);
  deployment::FeedPullOptions options{pull.server,   pull.workflow, pull.token_file,    pull.output,
                                      pull.previous, pull.as_of,    pull.ca_certificate};
  TP_TRY_ASSIGN(deployment::FeedPullResult result, deployment::pull_feed(options, clock));
  return print_json_pretty(console, result);
}

}  // namespace tallyport::main
