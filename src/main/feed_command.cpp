/*
 * Declares the `feed` subcommands as a table and runs the parsed one. The row for `pull` holds the
 * command-line shape, a reader that turns parsed fields into a FeedCommand, and a runner. run_feed
 * picks the row by the variant's index, so the rows must stand in the order of the alternatives in
 * FeedCommand::value. A pull looks at the token file's permissions first, then fetches, then
 * prints the result as JSON.
 */
#include "main/feed_command.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <utility>
#include <variant>

#include "base/fs.h"
#include "deployment/feed_pull.h"
#include "main/cli/command_tree.h"
#include "main/printing.h"

namespace tallyport::main {

namespace {

using cli::FeedCommand;

// A credential that other accounts on the host may read is worth a word, though the pull
// goes on: the token is the feed reader's whole identity.
void warn_if_shared(const std::filesystem::path& token_file, Console& console) {
  struct stat info {};
  // stat follows links, so the mode judged is that of the file the link leads to. A path that
  // cannot be examined or is not a regular file gives no warning, and the pull still runs with it.
  if (::stat(token_file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const unsigned mode = info.st_mode & 0777U;
  // The mask keeps the group and other bits: 0640 leaves 0040 and warns, while 0600 leaves 0 and
  // stays quiet.
  if ((mode & 0077U) == 0) return;
  write_confirmation(console,
                     fmt::format("Warning: the token file {} has mode {:04o}, open to other users; "
                                 "keep it owner-only (chmod 600)\n",
                                 base::path_text(token_file), mode));
}

base::Status run_feed_pull(const FeedCommand::Pull& pull, Console& console,
                           const base::Clock& clock) {
  warn_if_shared(pull.token_file, console);
  // Values are matched by position, so this order must follow that of FeedPullOptions.
  deployment::FeedPullOptions options{pull.server,   pull.workflow, pull.token_file,    pull.output,
                                      pull.previous, pull.as_of,    pull.ca_certificate};
  // A failed pull returns here, before anything is printed as a result.
  TP_TRY_ASSIGN(deployment::FeedPullResult result, deployment::pull_feed(options, clock));
  return print_json_pretty(console, result);
}

}  // namespace

std::span<const FeedSubcommand> feed_subcommands() {
  using cli::CommandNode;
  using cli::Fields;
  using cli::option;
  using cli::path;
  using cli::text;
  using Read = base::Result<FeedCommand, cli::UsageError>;
  // Static storage keeps the returned span valid after the call.
  static const std::array<FeedSubcommand, std::variant_size_v<decltype(FeedCommand::value)>> rows{{
      {"pull",
       [](CommandNode n) {
         return std::move(n)
             .about(
                 "Fetch the latest published feed; keep the applied baseline unchanged "
                 "until delivery succeeds")
             .arg(option("server", text())
                      .required()
                      .help("Origin of the team server, such as https://tallyport.example.org"))
             .arg(option("workflow", text())
                      .required()
                      .help("Id of the workflow whose published feed is fetched"))
             .arg(option("token_file", path())
                      .required()
                      .help("Private raw token file, or the JSON credentials returned when "
                            "creating a member"))
             .arg(option("previous", path())
                      .help("Last successfully applied snapshot. Never overwritten by this "
                            "command"))
             .arg(option("output", path())
                      .short_name('o')
                      .required()
                      .help("File to write the new applied snapshot to"))
             .arg(option("as_of", text())
                      .help("RFC3339 evaluation time; defaults to the current UTC time"))
             .arg(option("ca_certificate", path())
                      .help("Optional PEM root certificate for an internal enterprise "
                            "certificate authority"));
       },
       [](Fields& f) -> Read {
         // The names read here must match the options declared above. A missing required field
         // ends the read with its usage error; a missing optional one stays empty.
         FeedCommand::Pull c;
         TP_TRY_ASSIGN(c.server, f.required<std::string>("server"));
         TP_TRY_ASSIGN(c.workflow, f.required<std::string>("workflow"));
         TP_TRY_ASSIGN(c.token_file, f.required<cli::Path>("token_file"));
         c.previous = f.optional<cli::Path>("previous");
         TP_TRY_ASSIGN(c.output, f.required<cli::Path>("output"));
         c.as_of = f.optional<std::string>("as_of");
         c.ca_certificate = f.optional<cli::Path>("ca_certificate");
         return FeedCommand{std::move(c)};
       },
       cli::run_as<FeedCommand::Pull, run_feed_pull>},
  }};
  return rows;
}

base::Status run_feed(const cli::Command& command, const std::filesystem::path&, Console& console,
                      const base::Clock& clock) {
  const FeedCommand& feed = std::get<cli::Command::Feed>(command.value).command;
  // Pull is index 0 and so selects the first row.
  return feed_subcommands()[feed.value.index()].run(feed, console, clock);
}

}  // namespace tallyport::main
