/*
 * Works out which files a parsed command reads and writes, then refuses outputs that would land on
 * something they must not replace. file_roles and workflow_file_roles visit the command variant
 * and fill a FileRoles, with the roles_of overloads covering nested families. check_outputs takes
 * that list and compares places and file identities without changing anything on disk. A path
 * missing from the roles is not checked, so a new file argument has to be added to them.
 */
#include "main/output_guard.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <type_traits>
#include <variant>

#include "base/file_identity.h"
#include "base/fs.h"
#include "base/os_error.h"

namespace tallyport::main {

namespace {

using cli::Command;
using Path = std::filesystem::path;

// Joins several lambdas into one visitor by inheriting their call operators. Overload resolution
// prefers a lambda that names the exact type, so the generic `const auto&` one takes just the
// alternatives left over.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An option that was not given adds nothing.
void add_input(FileRoles& roles, const std::optional<Path>& path) {
  if (path) roles.inputs.push_back(*path);
}

void add_output(FileRoles& roles, const Path& path, bool prints_without_it = false) {
  // The flags are positional: directory, may_be_input, prints_without_it. The last field,
  // checked_by_command, keeps its default of false.
  roles.outputs.push_back(OutputTarget{path, false, false, prints_without_it});
}

// Subcommands without a lambda of their own fall to the empty generic one and add no roles. A new
// subcommand that names files therefore compiles without being checked until it gets a lambda
// here.
void roles_of(const cli::CaseCommand& command, FileRoles& roles) {
  std::visit(Overloaded{
                 [&](const cli::CaseCommand::Import& c) {
                   roles.inputs.insert(roles.inputs.end(), c.inputs.begin(), c.inputs.end());
                 },
                 [&](const cli::CaseCommand::SaveReview& c) { roles.inputs.push_back(c.review); },
                 [&](const cli::CaseCommand::Export& c) { add_output(roles, c.output); },
                 [&](const cli::CaseCommand::Publish& c) { add_output(roles, c.output); },
                 [](const auto&) {},
             },
             command.value);
}

void roles_of(const cli::ProfileCommand& command, FileRoles& roles) {
  std::visit(Overloaded{
                 [&](const cli::ProfileCommand::Export& c) { add_output(roles, c.output); },
                 [&](const cli::ProfileCommand::Save& c) { roles.inputs.push_back(c.input); },
                 [](const auto&) {},
             },
             command.value);
}

void roles_of(const cli::DeployCommand& command, FileRoles& roles) {
  // There is no generic lambda here, so a new deploy alternative fails to compile until its files
  // are given roles.
  std::visit(Overloaded{
                 [&](const cli::DeployCommand::Plan& c) {
                   roles.inputs.push_back(c.snapshot);
                   add_output(roles, c.output);
                   // The lookup file that apply will replace.
                   add_output(roles, c.destination);
                 },
                 [&](const cli::DeployCommand::Apply& c) {
                   roles.inputs.push_back(c.plan);
                   add_output(roles, c.receipt);
                 },
                 [&](const cli::DeployCommand::Rollback& c) { roles.inputs.push_back(c.receipt); },
             },
             command.value);
}

void roles_of(const cli::FeedCommand& command, FileRoles& roles) {
  // This holds while Pull is the sole alternative in use; std::get throws for another one.
  const auto& pull = std::get<cli::FeedCommand::Pull>(command.value);
  roles.inputs.push_back(pull.token_file);
  add_input(roles, pull.previous);
  add_input(roles, pull.ca_certificate);
  // `feed pull` names a non-regular target and an input target with its own messages.
  roles.outputs.push_back(OutputTarget{pull.output, false, false, false, true});
}

void roles_of(const cli::HistoryCommand& command, FileRoles& roles) {
  if (const auto* record = std::get_if<cli::HistoryCommand::Record>(&command.value)) {
    roles.inputs.push_back(record->review);
  }
}

// The path with its parent resolved through every link that exists, so that two spellings of
// one place compare equal.
Path resolved(const Path& path) {
  // Errors are taken as codes so that an odd path does not throw. Each failed step falls back to a
  // purely textual clean-up of the best path so far.
  std::error_code error;
  Path absolute = std::filesystem::absolute(path, error);
  if (error) return path.lexically_normal();
  // The part that exists is resolved and the rest is appended, so a file not yet made can be
  // placed too: if /data/link leads to /srv, /data/link/new.json becomes /srv/new.json.
  Path canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

// Compares whole components, not characters: /data/store2/x is not within /data/store because
// store2 differs from store, while /data/store/x is. The folder counts as lying within itself.
// Both paths should be resolved first, since links are not followed here.
bool lies_within(const Path& path, const Path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

FileRoles workflow_file_roles(const cli::WorkflowCommand& command) {
  using W = cli::WorkflowCommand;
  FileRoles roles;
  // For subcommands that may write back to the run they read: the output is marked as allowed to
  // be an input, so naming the run itself is accepted.
  const auto rewritten = [&](const Path& run, const std::optional<Path>& output) {
    roles.inputs.push_back(run);
    if (output) roles.outputs.push_back(OutputTarget{*output, false, true, false});
  };
  std::visit(Overloaded{
                 [&](const W::Init& c) { add_output(roles, c.output); },
                 [&](const W::Prepare& c) {
                   roles.inputs.push_back(c.workflow);
                   for (const std::string& input : c.input) {
                     // SOURCE_ID=PATH; a malformed one is refused by the command itself.
                     const std::size_t eq = input.find('=');
                     // The split is at the first equals sign, so a path may contain more of them:
                     // src=/tmp/a=b.csv gives /tmp/a=b.csv.
                     if (eq != std::string::npos) roles.inputs.emplace_back(input.substr(eq + 1));
                   }
                   add_input(roles, c.previous);
                   add_input(roles, c.baseline);
                   add_output(roles, c.output);
                 },
                 [&](const W::Decide& c) { rewritten(c.run, c.arguments.output); },
                 [&](const W::Renew& c) { rewritten(c.run, c.output); },
                 [&](const W::Export& c) {
                   roles.inputs.push_back(c.run);
                   add_output(roles, c.output);
                 },
                 [&](const W::Publish& c) {
                   roles.inputs.push_back(c.run);
                   add_output(roles, c.output);
                 },
                 [](const auto&) {},
             },
             command.value);
  return roles;
}

FileRoles file_roles(const Command& command) {
  FileRoles roles;
  std::visit(Overloaded{
                 [&](const Command::Gui& c) {
                   add_input(roles, c.review);
                   if (c.screenshot) add_output(roles, *c.screenshot);
                 },
                 [&](const Command::Scan& c) {
                   roles.inputs = c.inputs;
                   // Warning lists are read as well, so an output must not replace one of them
                   // either.
                   roles.inputs.insert(roles.inputs.end(), c.warning_list.begin(),
                                       c.warning_list.end());
                   if (c.output) add_output(roles, *c.output, true);
                 },
                 [&](const Command::Decide& c) {
                   roles.inputs.push_back(c.review);
                   if (c.arguments.output) {
                     // Writing the decision back into the review it came from is allowed, hence
                     // may_be_input.
                     roles.outputs.push_back(OutputTarget{*c.arguments.output, false, true, false});
                   }
                 },
                 [&](const Command::Export& c) {
                   roles.inputs.push_back(c.review);
                   add_output(roles, c.output);
                 },
                 [&](const Command::Case& c) { roles_of(c.command, roles); },
                 [&](const Command::Profile& c) { roles_of(c.command, roles); },
                 [&](const Command::Batch& c) {
                   roles.inputs = c.inputs;
                   roles.outputs.push_back(OutputTarget{c.output_dir, true, false, false});
                 },
                 [&](const Command::Serve& c) { add_input(roles, c.bootstrap_token_file); },
                 [&](const Command::ServerBackup& c) { add_output(roles, c.output); },
                 [&](const Command::Enrich& c) {
                   roles.inputs.push_back(c.review);
                   add_output(roles, c.output);
                 },
                 [&](const Command::Brief& c) {
                   roles.inputs.push_back(c.review);
                   add_input(roles, c.reputation);
                   add_output(roles, c.output);
                 },
                 [&](const Command::Deploy& c) { roles_of(c.command, roles); },
                 [&](const Command::Feed& c) { roles_of(c.command, roles); },
                 [&](const Command::Collect& c) {
                   roles.inputs.push_back(c.config);
                   roles.outputs.push_back(OutputTarget{c.output_dir, true, false, false});
                   // The state file is read and rewritten; its own check names a state that is the
                   // configuration.
                   roles.outputs.push_back(OutputTarget{c.state, false, true, false});
                 },
                 [&](const Command::Priority& c) {
                   roles.inputs.push_back(c.review);
                   add_input(roles, c.rules);
                   if (c.output) add_output(roles, *c.output, true);
                 },
                 [&](const Command::History& c) { roles_of(c.command, roles); },
                 [](const auto&) {},
             },
             command.value);
  return roles;
}

base::Status check_outputs(const FileRoles& roles, const Path& data_dir) {
  const Path store = resolved(data_dir);
  for (const OutputTarget& output : roles.outputs) {
    // An empty path names no file to compare, so it is passed over.
    if (output.path.empty()) continue;
    const std::string shown = base::path_text(output.path);
    const Path place = resolved(output.path);
    // This test comes before the others because it must also hold for targets that do not exist
    // yet, for folders and for targets the command checks itself.
    if (lies_within(place, store)) {
      return base::Error(
          fmt::format("The output {} lies inside the data directory {}; choose a path outside it",
                      shown, base::path_text(data_dir)));
    }
    if (output.checked_by_command) continue;
    struct stat info;
    // stat follows links, so an output that is a link to an input is recognised as that input.
    // Failures other than a missing path, such as a denied search permission, stop the command.
    if (::stat(output.path.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // a new file: it cannot be an input
      return base::os_error(errno).context(fmt::format("Inspect {}", shown));
    }
    // A folder target needs only to be a directory; the inputs are not compared with it.
    if (output.directory) {
      if (!S_ISDIR(info.st_mode)) {
        return base::Error(fmt::format("The output folder {} is {}, not a directory", shown,
                                       base::file_kind_words(info.st_mode)));
      }
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      return base::Error(fmt::format(
          "The output {} is {}, not a regular file{}", shown, base::file_kind_words(info.st_mode),
          output.prints_without_it ? "; leave out -o to print to standard output" : ""));
    }
    const base::FileIdentity target = base::identity_of(info);
    for (const Path& input : roles.inputs) {
      // Inputs are looked up even for a target that may be an input, so a failed lookup ends the
      // check in that case too. An input without an identity is skipped.
      TP_TRY_ASSIGN(std::optional<base::FileIdentity> read, base::find_file_identity(input));
      // Identity, not spelling, decides: two hard links a.json and b.json are one file, so reading
      // one and writing the other is refused.
      if (!read || !read->same_file(target) || output.may_be_input) continue;
      // The same spelling gets the short message. A different spelling also names the input, since
      // the user could not otherwise tell which one clashes.
      if (input == output.path) {
        return base::Error(
            fmt::format("The output {} is also an input; choose another output path", shown));
      }
      return base::Error(
          fmt::format("The output {} is the same file as the input {}; choose another output path",
                      shown, base::path_text(input)));
    }
  }
  return base::Ok{};
}

}  // namespace tallyport::main
