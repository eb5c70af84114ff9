/*
 * Implements the `workflow` family: it declares the subcommands, runs the chosen one and reports
 * its outcome as JSON. Control goes from `run_workflow_family` through `run_workflow_command` and
 * `dispatch_workflow_command` to a handler picked from the table by variant index. A handler calls
 * the workflow library, prints a result or a gate summary, and returns either success or a
 * failure. A failure is either an exit status, meaning the output has already been printed, or an
 * error, which `report_failure` prints as a JSON object and turns into a status. The resulting
 * status ends up in the command context, not in an error.
 */
#include "main/workflow_command.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>
#include <variant>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/range_text.h"
#include "export/review_export.h"
#include "main/cli/command_tree.h"
#include "main/cli/value_sets.h"
#include "main/command_context.h"
#include "main/console.h"
#include "main/output_guard.h"
#include "main/printing.h"
#include "model/json_record.h"
#include "workflow/candidate.h"
#include "workflow/publication_gate.h"
#include "workflow/run_files.h"

namespace tallyport::main {
namespace {

using base::Error;
using base::json::Value;
using cli::WorkflowCommand;
using Path = std::filesystem::path;
using workflow::WorkflowRun;

// Handlers return `WorkflowResult`, whose error type is `WorkflowFailure`, so these macros wrap a
// `base::Error` where the TP_ ones would return it as it is. The expression is evaluated once, and
// the loop makes the macro a single statement.
#define WF_TRY(expr)                                                  \
  do {                                                                \
    auto wf_try_ = (expr);                                            \
    if (!wf_try_) return WorkflowFailure(std::move(wf_try_).error()); \
  } while (0)
// The temporary is named after the line, so two uses on one line of a scope would clash. The macro
// expands to several statements and therefore cannot be the body of an `if` without braces. Commas
// in `expr` must sit inside parentheses, as those in the braced arguments of the calls below do.
#define WF_ASSIGN(lhs, expr) WF_ASSIGN_IMPL(TP_CONCAT(wf_assign_, __LINE__), lhs, expr)
#define WF_ASSIGN_IMPL(tmp, lhs, expr)                      \
  auto tmp = (expr);                                        \
  if (!tmp) return WorkflowFailure(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

base::Status print(const WorkflowOutput& out, const Value& value) {
  return out(base::json::to_pretty(value) + "\n");
}

// The output as the sink of a JSON writer.
class OutputSink final : public base::json::Sink {
 public:
  // Keeps a reference, so the output function must outlive the sink.
  explicit OutputSink(const WorkflowOutput& out) : out_(out) {}
  base::Status write(std::string_view bytes) override { return out_(bytes); }

 private:
  const WorkflowOutput& out_;
};

// Prints the whole run as its value is printed, streamed as it is written, so that neither the
// value nor its text is ever held whole.
base::Status print_run(const WorkflowOutput& out, const WorkflowRun& run) {
  OutputSink sink(out);
  model::JsonWriter writer(sink, model::JsonWriter::Style::pretty);
  model::write_value_form(writer, run);
  // The writer is flushed before the newline goes straight to `out`, since text still held by the
  // writer would otherwise land after it.
  TP_TRY_STATUS(writer.flush());
  return out("\n");
}

// Prints the gate summary of the run, its keys in byte order as in every printed object, and
// gives whether the gate passed. It is streamed as it is written, so that a large run's changes
// and blockers are never held as a value or a text.
base::Result<bool> print_summary(const WorkflowRun& run, const Path& run_file,
                                 const WorkflowOutput& out, const workflow::RunChecks& checks) {
  // The gate and the digest are computed before the first byte is written. If either fails,
  // nothing of the summary has been printed, and the error object is then the whole output.
  TP_TRY_ASSIGN(const workflow::PublicationGate gate, checks.policy(run));
  TP_TRY_ASSIGN(const std::string digest, workflow::compute_candidate_digest(run, checks));
  const auto file = path_to_string(run_file);
  OutputSink sink(out);
  model::JsonWriter w(sink, model::JsonWriter::Style::pretty);
  // The changes and the blockers, one of each for every indicator of a new run, are written in
  // blocks on the workers; the bytes are the same.
  w.write_long_arrays_in_parallel(checks.executor());
  // The keys are written by hand in byte order, and nothing here sorts them. A new key has to be
  // inserted at its sorted place, as `gate` stands between `changes` and
  // `requires_authenticated_publisher`.
  w.begin_object();
  w.key("as_of");
  w.string(run.as_of);
  w.key("candidate_digest");
  w.string(digest);
  w.key("changes");
  w.begin_array();
  // This may be called from several workers at once, so it reads the constant run by index and
  // writes just to the writer it is given, never to `w`.
  w.elements(run.changes.size(), [&run](model::JsonWriter& to, std::size_t i) {
    model::write_value_form(to, run.changes[i]);
  });
  w.end_array();
  w.key("gate");
  model::write_value_form(w, gate);
  w.key("requires_authenticated_publisher");
  w.boolean(run.workflow.policy.require_separate_publisher);
  w.key("run_file");
  // A path that cannot be turned into text is printed as null, so the summary still appears.
  w.value(file ? *file : Value());
  w.key("run_id");
  w.string(run.id);
  w.key("schema_version");
  w.u64(1);
  w.key("status");
  // Both words come from the same flag that is returned, so the printed status and a strict
  // caller's exit status cannot disagree.
  w.string(gate.passed ? "ready" : "needs_review");
  w.key("workflow_id");
  w.string(run.workflow.id);
  w.end_object();
  TP_TRY_STATUS(w.flush());
  TP_TRY_STATUS(out("\n"));
  return gate.passed;
}

// Prints the gate summary; a gate that did not pass ends with status 3 when `strict`.
WorkflowResult print_gate_summary(const WorkflowRun& run, const Path& run_file,
                                  const WorkflowOutput& out, bool strict,
                                  const workflow::RunChecks& checks) {
  WF_ASSIGN(const bool passed, print_summary(run, run_file, out, checks));
  // The summary is already out at this point, so the failure carries a bare status and no error
  // object follows. For a run with blockers, `prepare` and `validate` pass true and end with 3,
  // while `decide` and `renew` pass false and end with 0.
  if (strict && !passed) return WorkflowFailure(WorkflowExit{3});
  return {};
}

WorkflowResult run_workflow_init(const WorkflowCommand::Init& c,
                                 const WorkflowRunContext& context) {
  WF_ASSIGN(
      const workflow::WorkflowConfig config,
      workflow::write_workflow_template({c.id, c.name, c.client, c.local_publication}, c.output));
  WF_ASSIGN(Value file, path_to_string(c.output));
  Value result{Value::Object{}};
  result.set("file", std::move(file));
  result.set("schema_version", std::uint64_t{1});
  result.set("status", "created");
  result.set("workflow_id", config.id);
  // The success object is printed after the template has been written, so "created" is not
  // reported for a file that failed.
  WF_TRY(print(context.out, result));
  return {};
}

// Hands the command's run or release over to be freed with the process, where it can be: taking
// apart a run of 100,000 indicators piece by piece takes a fifth of a second.
template <class T>
void keep_until_exit(HeldUntilExit* held, T& value) {
  // The value is moved from, so this must come after its last use. Without a holder nothing is
  // moved, and the caller's variable is destroyed in the usual way.
  if (held != nullptr) held->hold(std::move(value));
}

WorkflowResult run_workflow_prepare(const WorkflowCommand::Prepare& c,
                                    const WorkflowRunContext& context) {
  WF_ASSIGN(WorkflowRun run, workflow::prepare_run_file(
                                 {c.workflow, c.input, c.previous, c.baseline, c.as_of, c.output},
                                 context.clock, context.checks));
  // The result is stored instead of returned at once, because the run must be printed before it is
  // handed over. It also means that a run whose gate did not pass is still handed over. By now the
  // run file has been prepared, so status 3 reports the state of the gate and not a failed
  // preparation.
  WorkflowResult printed = print_gate_summary(run, c.output, context.out, true, context.checks);
  keep_until_exit(context.held, run);
  return printed;
}

WorkflowResult run_workflow_decide(const WorkflowCommand::Decide& c,
                                   const WorkflowRunContext& context) {
  WF_ASSIGN(workflow::ChangedRun changed,
            workflow::decide_run_file({c.run,
                                       {c.arguments.all, c.arguments.id, c.arguments.value},
                                       cli::decision_state(c.arguments.decision),
                                       c.arguments.reason,
                                       c.arguments.output},
                                      context.checks));
  // The summary names the file returned with the changed run, because the change may have gone to
  // `--output` instead of the input. The gate is not strict here: recording some decisions while
  // others are still pending is a success, and the summary shows what remains.
  WorkflowResult printed =
      print_gate_summary(changed.run, changed.file, context.out, false, context.checks);
  keep_until_exit(context.held, changed.run);
  return printed;
}

WorkflowResult run_workflow_renew(const WorkflowCommand::Renew& c,
                                  const WorkflowRunContext& context) {
  WF_ASSIGN(workflow::ChangedRun changed,
            workflow::renew_run_file({c.run, c.id, c.reason, c.as_of, c.output}, context.clock,
                                     context.checks));
  // As with `decide`, a renewal succeeds with status 0 even if the gate still has blockers, which
  // the printed summary lists.
  WorkflowResult printed =
      print_gate_summary(changed.run, changed.file, context.out, false, context.checks);
  keep_until_exit(context.held, changed.run);
  return printed;
}

WorkflowResult run_workflow_validate(const WorkflowCommand::Validate& c,
                                     const WorkflowRunContext& context) {
  WF_ASSIGN(WorkflowRun run, workflow::read_checked_run(c.run, context.checks));
  // The strict gate makes the exit status usable in scripts: 0 for "ready", 3 for "needs_review".
  // In both cases the digest that `publish` expects is printed.
  WorkflowResult printed = print_gate_summary(run, c.run, context.out, true, context.checks);
  keep_until_exit(context.held, run);
  return printed;
}

// Prints the run; one that this engine reads otherwise is printed too, and the refusal that the
// other subcommands give it, which says how to prepare it again, goes to the notices.
WorkflowResult run_workflow_inspect(const WorkflowCommand::Inspect& c,
                                    const WorkflowRunContext& context) {
  WF_ASSIGN(workflow::InspectedRun inspected, workflow::read_inspected_run(c.run, context.checks));
  WF_TRY(print_run(context.out, inspected.run));
  // The run has been printed in full before the notice is sent. The notice uses its own channel so
  // that it cannot mix with the JSON, and a failure to write it is ignored, leaving the command
  // successful. A caller that passes no notice function gets just the run.
  if (inspected.read_otherwise && context.notice != nullptr) {
    (void)(*context.notice)("Tallyport: " + inspected.read_otherwise->to_string() + "\n");
  }
  keep_until_exit(context.held, inspected.run);
  return {};
}

WorkflowResult run_workflow_export(const WorkflowCommand::Export& c,
                                   const WorkflowRunContext& context) {
  WF_ASSIGN(WorkflowRun run, workflow::read_previous_run(c.run, context.checks));
  // The path is converted before the export is written, so a path that has no text form is refused
  // without leaving an exported file behind.
  WF_ASSIGN(Value file, path_to_string(c.output));
  const std::string_view format = cli::as_text(c.format);
  // The last argument asks for kept indicators alone, so `--all` is passed inverted.
  WF_TRY(export_::export_review_as(run.review, c.output, format, !c.all));
  Value result{Value::Object{}};
  result.set("file", std::move(file));
  result.set("format", std::string(format));
  result.set("schema_version", std::uint64_t{1});
  result.set("status", "exported");
  WF_TRY(print(context.out, result));
  keep_until_exit(context.held, run);
  return {};
}

WorkflowResult run_workflow_publish(const WorkflowCommand::Publish& c,
                                    const WorkflowRunContext& context) {
  using Refusal = workflow::ReleasePublication::Refusal;
  // A refusal is not an error of this call: it comes back inside a successful result, and the
  // branches below give it its output and status.
  WF_ASSIGN(workflow::ReleasePublication published,
            workflow::publish_run_file({c.run, c.expected_digest, c.output}, context.checks));
  if (published.refusal == Refusal::gate_not_passed) {
    // Prints the same summary as `validate` would, so the blockers that stopped the publication
    // can be seen. The strict flag turns the failed gate into status 3.
    return print_gate_summary(published.run, c.run, context.out, true, context.checks);
  }
  if (published.refusal == Refusal::separate_publisher_required) {
    Value blocked{Value::Object{}};
    blocked.set("code", "authenticated_publisher_required");
    blocked.set("message",
                "This workflow requires a separate authenticated publisher. Publish through the "
                "team server. For a local-only workflow, explicitly set "
                "require_separate_publisher to false and re-prepare.");
    blocked.set("schema_version", std::uint64_t{1});
    blocked.set("status", "blocked");
    // If this object cannot be printed, the print error is returned instead of status 3, since 3
    // tells the caller that an explanation was written.
    WF_TRY(print(context.out, blocked));
    return WorkflowFailure(WorkflowExit{3});
  }
  // This refers into `published`, so `published` may be handed over only after the result has been
  // built and printed.
  const workflow::Release& release = published.release;
  WF_ASSIGN(Value file, path_to_string(c.output));
  Value result{Value::Object{}};
  // The counts are list sizes: a release of 10 indicators of which 3 are new reports `active` 10
  // and `added` 3.
  result.set("active", std::uint64_t{release.indicators.size()});
  result.set("added", std::uint64_t{release.delta.added.size()});
  result.set("approval", "local digest approval; no authenticated team approval");
  result.set("bundle_sha256", published.bundle_sha256);
  result.set("candidate_digest", release.candidate_digest);
  result.set("file", std::move(file));
  result.set("release_digest", release.digest);
  result.set("release_id", release.id);
  result.set("removed", std::uint64_t{release.delta.removed.size()});
  result.set("schema_version", std::uint64_t{1});
  result.set("status", "published");
  result.set("updated", std::uint64_t{release.delta.updated.size()});
  WF_TRY(print(context.out, result));
  keep_until_exit(context.held, published);
  return {};
}

// The run file and the output of the subcommands.
cli::Argument workflow_run_file(std::string help) {
  return cli::positional("run", cli::path()).required().help(std::move(help));
}
// Optional as built here. Subcommands that create a file add `.required()` themselves, while
// `decide` and `renew` leave it optional through `changed_run_output`.
cli::Argument workflow_output(std::string help) {
  return cli::option("output", cli::path()).short_name('o').help(std::move(help));
}
// Where decide and renew save the run they change.
cli::Argument changed_run_output() {
  return workflow_output("Save the changed run here instead of rewriting the input");
}

}  // namespace

namespace {

// One row of the `workflow` subcommands each: its declaration, how its fields are read, and what
// runs it.
namespace workflow_rows {

using cli::CommandNode;
using cli::Fields;
using cli::flag;
using cli::option;
using cli::path;
using cli::text;
using Read = base::Result<WorkflowCommand, cli::UsageError>;

// The first function declares the arguments and the second reads them back by name. The names in
// the two must match, since they are plain strings that the compiler does not compare. The same
// holds for the rows below.
WorkflowSubcommand init_row() {
  return {"init",
          [](CommandNode n) {
            return std::move(n)
                .about(
                    "Write a complete-snapshot CSV workflow template. Edit its policy before "
                    "use")
                .arg(option("id", text())
                         .required()
                         .help("Workflow id: " +
                               base::range_text(1, 128, "ASCII letters, digits, '-', '_' or '.'")))
                .arg(option("name", text()).required().help("Name of the workflow"))
                .arg(option("client", text())
                         .required()
                         .help("Client id of the policy, written as the workflow id is"))
                .arg(workflow_output("New file to write the workflow configuration to").required())
                .arg(flag("local_publication")
                         .help("Local publication without authenticated team approval. Recorded "
                               "in the policy"));
          },
          [](Fields& f) -> Read {
            WorkflowCommand::Init c;
            TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
            TP_TRY_ASSIGN(c.name, f.required<std::string>("name"));
            TP_TRY_ASSIGN(c.client, f.required<std::string>("client"));
            TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
            // A flag is read directly, without an error path, unlike the required fields above it.
            c.local_publication = f.flag("local_publication");
            return WorkflowCommand{std::move(c)};
          },
          cli::run_as<WorkflowCommand::Init, run_workflow_init>};
}

WorkflowSubcommand prepare_row() {
  return {
      "prepare",
      [](CommandNode n) {
        return std::move(n)
            .about("Analyze every configured snapshot and carry only unchanged record decisions")
            .arg(option("workflow", path())
                     .required()
                     .help("Workflow configuration file, as workflow init writes it"))
            .arg(option("input", text())
                     .required()
                     .repeatable()
                     .help("SOURCE_ID=PATH. Supply every configured source exactly once"))
            .arg(option("previous", path())
                     .help("Earlier run of the workflow whose unchanged decisions carry over"))
            .arg(option("baseline", path())
                     .help("A previous release of the workflow: its release.json or the ZIP "
                           "workflow publish wrote (not a case publication); never an "
                           "unpublished run"))
            .arg(option("as_of", text())
                     .help("RFC3339 evaluation time. Defaults to the current UTC time"))
            .arg(workflow_output("New file to write the run to").required());
      },
      [](Fields& f) -> Read {
        WorkflowCommand::Prepare c;
        TP_TRY_ASSIGN(c.workflow, f.required<Path>("workflow"));
        // Takes the repeated `--input` options as one list. With `--input a=x.csv --input b=y.csv`
        // it has two entries.
        TP_TRY_ASSIGN(c.input, f.required_list<std::string>("input"));
        // An option that was not given is passed on as having no value, so any default, such as
        // the current time for `as_of`, is chosen further down and not here.
        c.previous = f.optional<Path>("previous");
        c.baseline = f.optional<Path>("baseline");
        c.as_of = f.optional<std::string>("as_of");
        TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
        return WorkflowCommand{std::move(c)};
      },
      cli::run_as<WorkflowCommand::Prepare, run_workflow_prepare>};
}

WorkflowSubcommand decide_row() {
  return {"decide",
          [](CommandNode n) {
            // The shared helper adds the decision options around the node built here, and
            // `read_decision_arguments` below reads them back. The two belong together: using one
            // without the other would leave options unread or fields undeclared.
            return cli::add_decision_arguments(
                std::move(n)
                    .about("Record explicit decisions in a workflow run")
                    .note("--all decides every indicator of the run and replaces the decisions "
                          "already made,\ncarried ones included. To decide only the pending "
                          "ones, give each with --id: the\n`indicator_id` of every "
                          "pending_review blocker that `workflow validate` prints\n(under "
                          ".gate.blockers). --value takes the canonical value (`workflow "
                          "inspect`\nshows it), not the defanged form.")
                    .arg(workflow_run_file("Run file to change")));
          },
          [](Fields& f) -> Read {
            WorkflowCommand::Decide c;
            TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
            TP_TRY_ASSIGN(c.arguments, cli::read_decision_arguments(f));
            return WorkflowCommand{std::move(c)};
          },
          cli::run_as<WorkflowCommand::Decide, run_workflow_decide>};
}

WorkflowSubcommand renew_row() {
  return {"renew",
          [](CommandNode n) {
            return std::move(n)
                .about(
                    "Extend selected indicators deliberately, recording a reason and the old "
                    "expiry")
                .arg(workflow_run_file("Run file to change"))
                .arg(option("id", text())
                         .required()
                         .repeatable()
                         .help("Id of an indicator to renew; may be given more than once"))
                .arg(option("reason", text()).required().help("Reason recorded with the renewal"))
                .arg(option("as_of", text())
                         .help("RFC3339 renewal time. Defaults to the current UTC time"))
                .arg(changed_run_output());
          },
          [](Fields& f) -> Read {
            WorkflowCommand::Renew c;
            TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
            // At least one id has to be named. There is no `--all` here, so a renewal cannot cover
            // a whole run by one flag.
            TP_TRY_ASSIGN(c.id, f.required_list<std::string>("id"));
            TP_TRY_ASSIGN(c.reason, f.required<std::string>("reason"));
            c.as_of = f.optional<std::string>("as_of");
            // When absent, the changed run is saved over the input file.
            c.output = f.optional<Path>("output");
            return WorkflowCommand{std::move(c)};
          },
          cli::run_as<WorkflowCommand::Renew, run_workflow_renew>};
}

WorkflowSubcommand validate_row() {
  return {"validate",
          [](CommandNode n) {
            return std::move(n)
                .about("Evaluate publication gates and print the candidate digest.")
                .arg(workflow_run_file("Run file to check"));
          },
          [](Fields& f) -> Read {
            // The run file is the sole argument. There is no output option because the handler
            // prints a summary and saves nothing.
            WorkflowCommand::Validate c;
            TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
            return WorkflowCommand{std::move(c)};
          },
          cli::run_as<WorkflowCommand::Validate, run_workflow_validate>};
}

WorkflowSubcommand inspect_row() {
  return {"inspect",
          [](CommandNode n) {
            return std::move(n)
                .about("Read the complete saved workflow, including source evidence.")
                .arg(workflow_run_file("Run file to print"));
          },
          [](Fields& f) -> Read {
            // Like `validate`, this takes just the run file, but its handler reads the file
            // through `read_inspected_run`, which also accepts a run that the other subcommands
            // refuse.
            WorkflowCommand::Inspect c;
            TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
            return WorkflowCommand{std::move(c)};
          },
          cli::run_as<WorkflowCommand::Inspect, run_workflow_inspect>};
}

WorkflowSubcommand export_row() {
  return {"export",
          [](CommandNode n) {
            return std::move(n)
                .about("Export a saved run using standard layouts.")
                .arg(workflow_run_file("Run file to export"))
                .arg(cli::export_output())
                .arg(cli::export_format())
                .arg(cli::export_all());
          },
          [](Fields& f) -> Read {
            // The names read here have to be those that the shared `cli::export_` helpers declare.
            // A change to a name in those helpers must be repeated here.
            WorkflowCommand::Export c;
            TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
            TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
            TP_TRY_ASSIGN(c.format, f.required<cli::ExportFormat>("format"));
            c.all = f.flag("all");
            return WorkflowCommand{std::move(c)};
          },
          cli::run_as<WorkflowCommand::Export, run_workflow_export>};
}

WorkflowSubcommand publish_row() {
  return {"publish",
          [](CommandNode n) {
            return std::move(n)
                .about("Create a new immutable publication ZIP after approval of its exact digest")
                .arg(workflow_run_file("Run file to publish"))
                .arg(option("expected_digest", text())
                         .required()
                         .help("Candidate digest that workflow validate printed and the approver "
                               "confirmed"))
                .arg(workflow_output("New .zip file to write the publication to").required());
          },
          [](Fields& f) -> Read {
            WorkflowCommand::Publish c;
            TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
            // The digest is required so that a publication is tied to the exact content someone
            // confirmed. It is handed on as typed, and the comparison belongs to
            // `publish_run_file`.
            TP_TRY_ASSIGN(c.expected_digest, f.required<std::string>("expected_digest"));
            TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
            return WorkflowCommand{std::move(c)};
          },
          cli::run_as<WorkflowCommand::Publish, run_workflow_publish>};
}

}  // namespace workflow_rows

}  // namespace

std::span<const WorkflowSubcommand> workflow_subcommands() {
  namespace rows = workflow_rows;
  // The order must follow the alternatives of `WorkflowCommand::value`, because dispatch indexes
  // this table with the variant's index. The size comes from the variant, so an extra row fails to
  // compile, but a forgotten one leaves an empty entry at the end. The table is static, so the
  // returned span stays valid after the call.
  static const std::array<WorkflowSubcommand, std::variant_size_v<decltype(WorkflowCommand::value)>>
      table{{rows::init_row(), rows::prepare_row(), rows::decide_row(), rows::renew_row(),
             rows::validate_row(), rows::inspect_row(), rows::export_row(), rows::publish_row()}};
  return table;
}

std::string WorkflowExit::to_string() const {
  return fmt::format("Workflow exited with status {}", status);
}

// Runs the handler and returns its failure as it is, without printing an error object. Callers
// that want the JSON report use `run_workflow_command`.
WorkflowResult dispatch_workflow_command(const WorkflowCommand& command, const WorkflowOutput& out,
                                         const base::Clock& clock, base::Executor& executor,
                                         HeldUntilExit* held, const WorkflowOutput* notice) {
  // The checks and the context live on this stack frame, and handlers receive them by reference,
  // so a handler must not keep either past its return.
  const workflow::CommandRunChecks checks(executor);
  const WorkflowRunContext context{out, clock, checks, held, notice};
  return workflow_subcommands()[command.value.index()].run(command, context);
}

// This one test decides both the printed code and the exit status of an error: I/O errors give
// "file_error" and 5, other kinds give "invalid_input" and 2.
bool is_file_error(const base::Error& error) { return error.kind() == base::ErrorKind::io; }

namespace {

// Prints a failure that the subcommand did not report itself as the error object.
WorkflowResult report_failure(WorkflowFailure failure, const WorkflowOutput& out) {
  // An exit status means that the subcommand has printed its own outcome. Printing an error object
  // as well would put two JSON documents on the output.
  if (std::holds_alternative<WorkflowExit>(failure)) return failure;
  const base::Error& error = std::get<base::Error>(failure);
  const bool file_error = is_file_error(error);
  Value object{Value::Object{}};
  object.set("code", file_error ? "file_error" : "invalid_input");
  object.set("message", error.to_string());
  object.set("schema_version", std::uint64_t{1});
  object.set("status", "error");
  // With the output itself broken there is no way to report in JSON, so the print error is
  // returned as an error. `run_workflow_family` passes it on, and the process then ends with its
  // plain error line and status 1.
  if (auto printed = print(out, object); !printed) return WorkflowFailure(printed.error());
  return WorkflowFailure(WorkflowExit{file_error ? 5 : 2});
}

}  // namespace

WorkflowResult run_workflow_command(const WorkflowCommand& command, const WorkflowOutput& out,
                                    const base::Clock& clock, base::Executor& executor,
                                    HeldUntilExit* held, const WorkflowOutput* notice) {
  // On success and on a status the subcommand set itself, nothing more is printed. An error
  // becomes an object followed by a status, so a missing run file that is reported as an I/O error
  // ends with 5.
  WorkflowResult result = dispatch_workflow_command(command, out, clock, executor, held, notice);
  if (result) return result;
  return report_failure(std::move(result).error(), out);
}

base::Status run_workflow_family(const WorkflowCommand& command, CommandContext& context) {
  Console& console = context.console;
  // Results and error objects go to standard output, while the notice below takes the confirmation
  // channel. This keeps standard output parseable as JSON.
  const WorkflowOutput out = [&console](std::string_view text) {
    return write_result(console, text);
  };
  const WorkflowOutput notice = [&console](std::string_view text) {
    write_confirmation(console, text);
    // The confirmation's outcome is not passed on, so a notice reports success to its caller.
    return base::Status(base::Ok{});
  };
  // The outputs are checked as every command's are, and a refusal is reported as the family
  // reports its errors.
  base::Status guarded = check_outputs(workflow_file_roles(command), context.store.path());
  // A refused output path skips the command entirely and goes straight to the reporter, so it
  // appears as the same kind of JSON object as the command's own errors.
  auto outcome =
      guarded ? run_workflow_command(command, out, context.services.clock,
                                     context.engine.executor(), context.held_until_exit, &notice)
              : report_failure(std::move(guarded).error(), out);
  if (outcome) return base::Ok{};
  const WorkflowFailure& failure = outcome.error();
  if (const auto* exit = std::get_if<WorkflowExit>(&failure)) {
    // The status travels through the context, and the function returns success. Returning an error
    // would make the process print a second message and end with 1, losing a status such as 3.
    context.exit_status = exit->status;
    return base::Ok{};
  }
  // Reached when the failure could not be printed as JSON. It is left to the process's general
  // error line.
  return std::get<base::Error>(failure);
}

}  // namespace tallyport::main
