#include "main/workflow_command.h"

#include <fmt/format.h>

#include <utility>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "export/review_export.h"
#include "main/cli/value_sets.h"
#include "main/command_context.h"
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

#define WF_TRY(expr)                                                  \
  do {                                                                \
    auto wf_try_ = (expr);                                            \
    if (!wf_try_) return WorkflowFailure(std::move(wf_try_).error()); \
  } while (0)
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
  TP_TRY_STATUS(writer.flush());
  return out("\n");
}

// Prints the gate summary of the run, its keys in byte order as in every printed object, and
// gives whether the gate passed. It is streamed as it is written, so that a large run's changes
// and blockers are never held as a value or a text.
base::Result<bool> print_summary(const WorkflowRun& run, const Path& run_file,
                                 const WorkflowOutput& out, const workflow::RunChecks& checks) {
  TP_TRY_ASSIGN(const workflow::PublicationGate gate, checks.policy(run));
  TP_TRY_ASSIGN(const std::string digest, workflow::compute_candidate_digest(run, checks));
  const auto file = path_to_string(run_file);
  OutputSink sink(out);
  model::JsonWriter w(sink, model::JsonWriter::Style::pretty);
  // The changes and the blockers, one of each for every indicator of a new run, are written in
  // blocks on the workers; the bytes are the same.
  w.write_long_arrays_in_parallel(checks.executor());
  w.begin_object();
  w.key("as_of");
  w.string(run.as_of);
  w.key("candidate_digest");
  w.string(digest);
  w.key("changes");
  w.begin_array();
  w.elements(run.changes.size(), [&run](model::JsonWriter& to, std::size_t i) {
    model::write_value_form(to, run.changes[i]);
  });
  w.end_array();
  w.key("gate");
  model::write_value_form(w, gate);
  w.key("requires_authenticated_publisher");
  w.boolean(run.workflow.policy.require_separate_publisher);
  w.key("run_file");
  w.value(file ? *file : Value());
  w.key("run_id");
  w.string(run.id);
  w.key("schema_version");
  w.u64(1);
  w.key("status");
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
  if (strict && !passed) return WorkflowFailure(WorkflowExit{3});
  return {};
}

WorkflowResult run_init(const WorkflowCommand::Init& c, const WorkflowOutput& out) {
  WF_ASSIGN(
      const workflow::WorkflowConfig config,
      workflow::write_workflow_template({c.id, c.name, c.client, c.local_publication}, c.output));
  WF_ASSIGN(Value file, path_to_string(c.output));
  Value result{Value::Object{}};
  result.set("file", std::move(file));
  result.set("schema_version", std::uint64_t{1});
  result.set("status", "created");
  result.set("workflow_id", config.id);
  WF_TRY(print(out, result));
  return {};
}

// Hands the command's run or release over to be freed with the process, where it can be: taking
// apart a run of 100,000 indicators piece by piece takes a fifth of a second.
template <class T>
void keep_until_exit(HeldUntilExit* held, T& value) {
  if (held != nullptr) held->hold(std::move(value));
}

WorkflowResult run_prepare(const WorkflowCommand::Prepare& c, const WorkflowOutput& out,
                           const base::Clock& clock, const workflow::RunChecks& checks,
                           HeldUntilExit* held) {
  WF_ASSIGN(WorkflowRun run,
            workflow::prepare_run_file(
                {c.workflow, c.input, c.previous, c.baseline, c.as_of, c.output}, clock, checks));
  WorkflowResult printed = print_gate_summary(run, c.output, out, true, checks);
  keep_until_exit(held, run);
  return printed;
}

WorkflowResult run_decide(const WorkflowCommand::Decide& c, const WorkflowOutput& out,
                          const workflow::RunChecks& checks, HeldUntilExit* held) {
  WF_ASSIGN(
      workflow::ChangedRun changed,
      workflow::decide_run_file(
          {c.run, {c.all, c.id, c.value}, cli::decision_state(c.decision), c.reason, c.output},
          checks));
  WorkflowResult printed = print_gate_summary(changed.run, changed.file, out, false, checks);
  keep_until_exit(held, changed.run);
  return printed;
}

WorkflowResult run_renew(const WorkflowCommand::Renew& c, const WorkflowOutput& out,
                         const base::Clock& clock, const workflow::RunChecks& checks,
                         HeldUntilExit* held) {
  WF_ASSIGN(workflow::ChangedRun changed,
            workflow::renew_run_file({c.run, c.id, c.reason, c.as_of, c.output}, clock, checks));
  WorkflowResult printed = print_gate_summary(changed.run, changed.file, out, false, checks);
  keep_until_exit(held, changed.run);
  return printed;
}

WorkflowResult run_export(const WorkflowCommand::Export& c, const WorkflowOutput& out,
                          const workflow::RunChecks& checks, HeldUntilExit* held) {
  WF_ASSIGN(WorkflowRun run, workflow::read_previous_run(c.run, checks));
  WF_ASSIGN(Value file, path_to_string(c.output));
  const std::string_view format = cli::as_text(c.format);
  WF_TRY(export_::export_review_as(run.review, c.output, format, !c.all));
  Value result{Value::Object{}};
  result.set("file", std::move(file));
  result.set("format", std::string(format));
  result.set("schema_version", std::uint64_t{1});
  result.set("status", "exported");
  WF_TRY(print(out, result));
  keep_until_exit(held, run);
  return {};
}

WorkflowResult run_publish(const WorkflowCommand::Publish& c, const WorkflowOutput& out,
                           const workflow::RunChecks& checks, HeldUntilExit* held) {
  using Refusal = workflow::ReleasePublication::Refusal;
  WF_ASSIGN(workflow::ReleasePublication published,
            workflow::publish_run_file({c.run, c.expected_digest, c.output}, checks));
  if (published.refusal == Refusal::gate_not_passed) {
    return print_gate_summary(published.run, c.run, out, true, checks);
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
    WF_TRY(print(out, blocked));
    return WorkflowFailure(WorkflowExit{3});
  }
  const workflow::Release& release = published.release;
  WF_ASSIGN(Value file, path_to_string(c.output));
  Value result{Value::Object{}};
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
  WF_TRY(print(out, result));
  keep_until_exit(held, published);
  return {};
}

}  // namespace

std::string WorkflowExit::to_string() const {
  return fmt::format("Workflow exited with status {}", status);
}

WorkflowResult dispatch_workflow_command(const WorkflowCommand& command, const WorkflowOutput& out,
                                         const base::Clock& clock, base::Executor& executor,
                                         HeldUntilExit* held) {
  const workflow::CommandRunChecks checks(executor);
  return std::visit(
      [&](const auto& c) -> WorkflowResult {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, WorkflowCommand::Init>) {
          return run_init(c, out);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Prepare>) {
          return run_prepare(c, out, clock, checks, held);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Decide>) {
          return run_decide(c, out, checks, held);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Renew>) {
          return run_renew(c, out, clock, checks, held);
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Validate>) {
          WF_ASSIGN(WorkflowRun run, workflow::read_checked_run(c.run, checks));
          WorkflowResult printed = print_gate_summary(run, c.run, out, true, checks);
          keep_until_exit(held, run);
          return printed;
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Inspect>) {
          WF_ASSIGN(WorkflowRun run, workflow::read_previous_run(c.run, checks));
          WF_TRY(print_run(out, run));
          keep_until_exit(held, run);
          return {};
        } else if constexpr (std::is_same_v<T, WorkflowCommand::Export>) {
          return run_export(c, out, checks, held);
        } else {
          return run_publish(c, out, checks, held);
        }
      },
      command.value);
}

bool is_file_error(const base::Error& error) { return error.kind() == base::ErrorKind::io; }

namespace {

// Prints a failure that the subcommand did not report itself as the error object.
WorkflowResult report_failure(WorkflowFailure failure, const WorkflowOutput& out) {
  if (std::holds_alternative<WorkflowExit>(failure)) return failure;
  const base::Error& error = std::get<base::Error>(failure);
  const bool file_error = is_file_error(error);
  Value object{Value::Object{}};
  object.set("code", file_error ? "file_error" : "invalid_input");
  object.set("message", error.to_string());
  object.set("schema_version", std::uint64_t{1});
  object.set("status", "error");
  if (auto printed = print(out, object); !printed) return WorkflowFailure(printed.error());
  return WorkflowFailure(WorkflowExit{file_error ? 5 : 2});
}

}  // namespace

WorkflowResult run_workflow_command(const WorkflowCommand& command, const WorkflowOutput& out,
                                    const base::Clock& clock, base::Executor& executor,
                                    HeldUntilExit* held) {
  WorkflowResult result = dispatch_workflow_command(command, out, clock, executor, held);
  if (result) return result;
  return report_failure(std::move(result).error(), out);
}

base::Status run_workflow_family(const WorkflowCommand& command, CommandContext& context) {
  Console& console = context.console;
  const WorkflowOutput out = [&console](std::string_view text) {
    return write_result(console, text);
  };
  // The outputs are checked as every command's are, and a refusal is reported as the family
  // reports its errors.
  base::Status guarded = check_outputs(workflow_file_roles(command), context.store.path());
  auto outcome = guarded ? run_workflow_command(command, out, context.services.clock,
                                                context.engine.executor(), context.held_until_exit)
                         : report_failure(std::move(guarded).error(), out);
  if (outcome) return base::Ok{};
  const WorkflowFailure& failure = outcome.error();
  if (const auto* exit = std::get_if<WorkflowExit>(&failure)) {
    context.exit_status = exit->status;
    return base::Ok{};
  }
  return std::get<base::Error>(failure);
}

}  // namespace tallyport::main
