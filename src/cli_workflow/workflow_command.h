#pragma once

// The `workflow` commands: one parsed subcommand, carried out against files named on the
// command line, with exactly one JSON object printed for it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "model/enums.h"

namespace tallyport::cli_workflow {

using Path = std::filesystem::path;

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
    std::vector<std::string> input;
    std::optional<Path> previous;
    std::optional<Path> baseline;
    std::optional<std::string> as_of;
    Path output;
    bool operator==(const Prepare&) const = default;
  };
  struct Decide {
    Path run;
    std::vector<std::string> id;
    std::vector<std::string> value;
    bool all = false;
    model::DecisionState decision = model::DecisionState::needs_review;
    std::string reason;
    std::optional<Path> output;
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
    std::string format = "csv";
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

// Where results go: standard output in the program.
using Output = std::function<base::Status(std::string_view)>;

// The result was printed already; the process ends with this status.
struct WorkflowExit {
  int status = 0;
  std::string to_string() const;
};

// An error of a subcommand: a printed result with its status, or a failure to report.
using WorkflowFailure = std::variant<WorkflowExit, base::Error>;
using WorkflowResult = base::Result<void, WorkflowFailure>;

// The clock's time in UTC with exactly three fraction digits and "Z".
std::string now_rfc3339_millis(const base::Clock& clock);

// `clock` gives the evaluation time of a subcommand run without `--as-of`.
WorkflowResult dispatch_workflow_command(const WorkflowCommand& command, const Output& out,
                                         const base::Clock& clock);

// Runs the subcommand; any failure it did not report itself is printed as the error
// object and becomes status 2, or 5 when the operating system failed somewhere beneath it.
WorkflowResult run_workflow_command(const WorkflowCommand& command, const Output& out,
                                    const base::Clock& clock);

bool is_file_error(const base::Error& error);

}  // namespace tallyport::cli_workflow
