/*
 * Holds the command line as plain comparable values and defines the reader that fills them.
 * Families nest: Command holds a variant whose entry may wrap another command struct with its own
 * variant, so `workflow decide` becomes Command::Workflow around WorkflowCommand::Decide. Fields
 * wraps the matches of one level; its subcommand method looks up the chosen name among the
 * declaration rows and gives that row's reader a new Fields for the level below. Errors travel
 * back as UsageError values up to parse_cli, which turns them into an Exit.
 */
#pragma once

// The typed command line. Each field holds exactly what the parser produced (defaults
// applied); what the values mean is decided by the commands that run them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "main/cli/parser.h"
#include "main/cli/socket_address.h"
#include "main/cli/value_sets.h"

namespace tallyport::main::cli {

using Path = std::filesystem::path;

// What `decide` and `workflow decide` take after the file they change: which indicators
// (--all, --id, --value), the decision with its reason, and where the changed file goes.
struct DecisionArguments {
  // An empty list means the option was not given; read_decision_arguments does not treat that as
  // an error, nor does it check how id, value and all are combined.
  std::vector<std::string> id;
  std::vector<std::string> value;
  bool all = false;
  // The initializer is just a starting value: read_decision_arguments either overwrites it or
  // returns an error, so needs_review is not a silent default for the user.
  DecisionChoice decision = DecisionChoice::needs_review;
  std::string reason;
  std::optional<Path> output;
  bool operator==(const DecisionArguments&) const = default;
};

struct CaseCommand {
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Create {
    std::string name;
    std::string profile;
    bool operator==(const Create&) const = default;
  };
  struct Import {
    std::string id;
    std::vector<Path> inputs;
    std::string title;
    bool operator==(const Import&) const = default;
  };
  struct Show {
    std::string id;
    bool operator==(const Show&) const = default;
  };
  struct SaveReview {
    std::string id;
    Path review;
    bool operator==(const SaveReview&) const = default;
  };
  struct Export {
    std::string id;
    std::optional<std::string> review_id;
    Path output;
    ExportFormat format = ExportFormat::csv;
    bool all = false;
    bool operator==(const Export&) const = default;
  };
  struct Diff {
    std::string id;
    std::string from;
    std::string to;
    bool operator==(const Diff&) const = default;
  };
  struct Reuse {
    std::string id;
    std::string from;
    std::string to;
    bool operator==(const Reuse&) const = default;
  };
  struct Publish {
    std::string id;
    std::optional<std::string> review_id;
    Path output;
    bool operator==(const Publish&) const = default;
  };

  // A default-constructed std::variant holds its first alternative, so a fresh CaseCommand is a
  // List. Equality compares which alternative is held first and then its fields; moving List from
  // the front changes what a default object means.
  std::variant<List, Create, Import, Show, SaveReview, Export, Diff, Reuse, Publish> value;
  bool operator==(const CaseCommand&) const = default;
};

struct ProfileCommand {
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Export {
    std::string id;
    Path output;
    bool operator==(const Export&) const = default;
  };
  struct Save {
    Path input;
    bool operator==(const Save&) const = default;
  };

  // Both this family and the case family have a List and an Export, but they are distinct nested
  // types, so a visitor has to name them with their family.
  std::variant<List, Export, Save> value;
  bool operator==(const ProfileCommand&) const = default;
};

struct FeedCommand {
  struct Pull {
    std::string server;
    std::string workflow;
    Path token_file;
    std::optional<Path> previous;
    Path output;
    // Kept as the text the user typed; the parser checks a text argument for valid UTF-8 and
    // nothing more, so its format still has to be checked by whoever uses it.
    std::optional<std::string> as_of;
    std::optional<Path> ca_certificate;
    bool operator==(const Pull&) const = default;
  };

  // A variant of one alternative keeps this family in the same shape as the others, so a second
  // subcommand can be added without changing how the struct is visited.
  std::variant<Pull> value;
  bool operator==(const FeedCommand&) const = default;
};

struct WorkflowCommand {
  struct Init {
    std::string id;
    std::string name;
    std::string client;
    Path output;
    bool local_publication = false;
    bool operator==(const Init&) const = default;
  };
  struct Prepare {
    Path workflow;
    // Strings, unlike the inputs of `scan`, which are paths. The parser refuses text that is not
    // valid UTF-8, whereas a path argument keeps its raw bytes.
    std::vector<std::string> input;
    std::optional<Path> previous;
    std::optional<Path> baseline;
    std::optional<std::string> as_of;
    Path output;
    bool operator==(const Prepare&) const = default;
  };
  struct Decide {
    Path run;
    // The same struct that the top-level Decide carries, filled by the same reader; a field added
    // to DecisionArguments therefore reaches both commands.
    DecisionArguments arguments;
    bool operator==(const Decide&) const = default;
  };
  struct Renew {
    Path run;
    std::vector<std::string> id;
    std::string reason;
    std::optional<std::string> as_of;
    std::optional<Path> output;
    bool operator==(const Renew&) const = default;
  };
  struct Validate {
    Path run;
    bool operator==(const Validate&) const = default;
  };
  struct Inspect {
    Path run;
    bool operator==(const Inspect&) const = default;
  };
  struct Export {
    Path run;
    Path output;
    ExportFormat format = ExportFormat::csv;
    bool all = false;
    bool operator==(const Export&) const = default;
  };
  struct Publish {
    Path run;
    std::string expected_digest;
    Path output;
    bool operator==(const Publish&) const = default;
  };

  std::variant<Init, Prepare, Decide, Renew, Validate, Inspect, Export, Publish> value;
  bool operator==(const WorkflowCommand&) const = default;
};

struct DeployCommand {
  struct Plan {
    Path snapshot;
    DeploymentTarget target = DeploymentTarget::splunk;
    Path destination;
    Path output;
    bool operator==(const Plan&) const = default;
  };
  struct Apply {
    Path plan;
    std::string confirm;
    Path receipt;
    bool operator==(const Apply&) const = default;
  };
  struct Rollback {
    Path receipt;
    std::string confirm;
    bool operator==(const Rollback&) const = default;
  };

  std::variant<Plan, Apply, Rollback> value;
  bool operator==(const DeployCommand&) const = default;
};

struct HistoryCommand {
  struct Record {
    Path review;
    std::optional<std::string> investigation;
    bool operator==(const Record&) const = default;
  };
  struct Find {
    std::string kind;
    std::string value;
    // The parser's count kind accepts the whole range of uint64_t, zero included, so a zero here
    // may be the user's own and cannot be told from the initial value.
    std::uint64_t limit = 0;
    bool operator==(const Find&) const = default;
  };
  struct List {
    std::uint64_t limit = 0;
    bool operator==(const List&) const = default;
  };
  struct Forget {
    std::string review_id;
    bool operator==(const Forget&) const = default;
  };

  std::variant<Record, Find, List, Forget> value;
  bool operator==(const HistoryCommand&) const = default;
};

struct Command {
  struct Gui {
    std::optional<Path> review;
    std::optional<Path> screenshot;
    bool operator==(const Gui&) const = default;
  };
  struct Scan {
    std::vector<Path> inputs;
    std::optional<Path> output;
    std::string title;
    std::vector<Path> warning_list;
    bool refang = false;
    bool operator==(const Scan&) const = default;
  };
  struct Decide {
    Path review;
    DecisionArguments arguments;
    bool operator==(const Decide&) const = default;
  };
  struct Export {
    Path review;
    Path output;
    ExportFormat format = ExportFormat::csv;
    bool all = false;
    bool custom = false;
    bool operator==(const Export&) const = default;
  };
  struct Case {
    CaseCommand command;
    bool operator==(const Case&) const = default;
  };
  struct Profile {
    ProfileCommand command;
    bool operator==(const Profile&) const = default;
  };
  struct Batch {
    std::vector<Path> inputs;
    std::string profile;
    Path output_dir;
    bool operator==(const Batch&) const = default;
  };
  struct Serve {
    SocketAddress bind;
    std::optional<std::string> public_origin;
    std::optional<Path> bootstrap_token_file;
    bool operator==(const Serve&) const = default;
  };
  struct ServerBackup {
    Path output;
    bool operator==(const ServerBackup&) const = default;
  };
  struct Workflow {
    WorkflowCommand command;
    bool operator==(const Workflow&) const = default;
  };
  struct Feed {
    FeedCommand command;
    bool operator==(const Feed&) const = default;
  };
  struct Enrich {
    Path review;
    Path output;
    bool consent_external = false;
    std::uint64_t max = 0;
    bool operator==(const Enrich&) const = default;
  };
  struct Brief {
    Path review;
    std::optional<Path> reputation;
    bool agent_prompt = false;
    Path output;
    bool operator==(const Brief&) const = default;
  };
  struct Deploy {
    DeployCommand command;
    bool operator==(const Deploy&) const = default;
  };
  struct Collect {
    Path config;
    Path output_dir;
    Path state;
    bool operator==(const Collect&) const = default;
  };
  struct Priority {
    Path review;
    std::optional<Path> rules;
    std::uint64_t limit = 0;
    std::optional<Path> output;
    bool operator==(const Priority&) const = default;
  };
  struct History {
    HistoryCommand command;
    bool operator==(const History&) const = default;
  };
  struct DataDir {
    bool operator==(const DataDir&) const = default;
  };

  // Gui comes first, so a default-constructed Command is a Gui with no arguments, the same thing
  // an absent command stands for.
  std::variant<Gui, Scan, Decide, Export, Case, Profile, Batch, Serve, ServerBackup, Workflow, Feed,
               Enrich, Brief, Deploy, Collect, Priority, History, DataDir>
      value;
  bool operator==(const Command&) const = default;
};

// The parsed command line. An absent command means the desktop application, as `gui` with
// no arguments.
struct Cli {
  // Lives on Cli and not in a command because the parser stores an option at the level that
  // declares it: a global option of the root typed after a subcommand still lands in the root's
  // matches.
  std::optional<Path> data_dir;
  std::optional<Command> command;
  bool operator==(const Cli&) const = default;
};

// Reads the fields of one command level. A required field (or one with a default) that
// holds no value means the tree and this reader disagree; it surfaces as a usage error.
class Fields {
 public:
  // Keeps a reference, so the matches must outlive this object. parse_command meets that with its
  // by-value parameter, and subcommand with its local `chosen`.
  explicit Fields(ArgMatches& matches) : matches_(matches) {}

  template <typename T>
  base::Result<T, UsageError> required(std::string_view id) {
    // T has to be the type that the argument's declared kind produces, for example Path for a path
    // argument; a disagreement is a programming error and not something the user can cause.
    auto value = matches_.remove_one<T>(id);
    if (!value) return missing(id);
    return std::move(*value);
  }

  template <typename T>
  base::Result<std::vector<T>, UsageError> required_list(std::string_view id) {
    auto values = matches_.remove_many<T>(id);
    // An empty list is reported in the same way as an absent argument, which is the difference
    // from list().
    if (values.empty()) return missing(id);
    return values;
  }

  template <typename T>
  std::optional<T> optional(std::string_view id) {
    // Absence is a normal result here and not an error, so this suits arguments that are neither
    // required nor given a default.
    return matches_.remove_one<T>(id);
  }

  template <typename T>
  std::vector<T> list(std::string_view id) {
    // An argument that was not given comes back as an empty vector, so use required_list where at
    // least one value must exist.
    return matches_.remove_many<T>(id);
  }

  // The parser stores an explicit false for a flag that was not given; value_or covers an id that
  // holds no value at all.
  bool flag(std::string_view id) { return matches_.remove_one<bool>(id).value_or(false); }

  // The chosen subcommand, read by the row of `declared` with its name (a `CommandDeclaration`
  // or a family's `SubcommandDeclaration`).
  template <typename Declaration>
  auto subcommand(std::span<const Declaration> declared)
      -> decltype(declared.front().read(std::declval<Fields&>())) {
    // The matches of the level below move into `chosen`, which lives until this method returns.
    // The nested Fields refers to them, so a reader must copy or move its values out and not keep
    // the Fields.
    auto chosen = matches_.remove_subcommand();
    if (!chosen) return missing_subcommand();
    auto& [name, matches] = *chosen;
    for (const Declaration& row : declared) {
      // Names are compared exactly and the first equal row wins. The method's return type is that
      // of the row's read, so it must also be constructible from a UsageError for the two error
      // returns to compile.
      if (row.name != name) continue;
      Fields fields(matches);
      return row.read(fields);
    }
    // Reached when the tree accepted a name that has no row in `declared`, so a subcommand added
    // to the tree needs its row as well.
    return unknown_subcommand(name);
  }

 private:
  static UsageError missing(std::string_view id);
  static UsageError missing_subcommand();
  static UsageError unknown_subcommand(std::string_view name);

  ArgMatches& matches_;
};

// Reads the `DecisionArguments` of `decide` and `workflow decide`.
base::Result<DecisionArguments, UsageError> read_decision_arguments(Fields& fields);

// Converts the top-level matches, which hold a subcommand, into a `Command`.
base::Result<Command, UsageError> parse_command(ArgMatches matches);

// The whole step from the process arguments (program path first, raw bytes) to the typed
// command line, or the text, stream and status with which the process ends instead: help and
// version on standard output with status 0, usage errors on standard error with status 2.
std::variant<Cli, Exit> parse_cli(const std::vector<std::string>& argv);

}  // namespace tallyport::main::cli
