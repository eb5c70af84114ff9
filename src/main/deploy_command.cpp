/*
 * Declares the three steps of a deployment and runs them: `plan` writes a preview file, `apply`
 * carries it out, and `rollback` takes it back. The steps are linked only by files and digests,
 * with nothing kept in memory between them: the plan file and its approval digest go into `apply`,
 * and the receipt with its digest into `rollback`. One table of rows declares, reads and runs the
 * subcommands. Each step prints its outcome as JSON, and only when the work before it succeeded.
 */
#include "main/deploy_command.h"

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "base/fs.h"
#include "deployment/deployment.h"
#include "main/cli/command_tree.h"
#include "main/printing.h"
#include "workflow/records/documents.h"

namespace tallyport::main {

namespace {

using base::json::Value;

// Translates the command line's enumeration into the workflow's. `sentinel` leaves the switch and
// shares the last return, so every path returns a value. A new target needs a case of its own,
// since whatever leaves the switch becomes `sentinel`.
workflow::DeploymentTarget deployment_target(cli::DeploymentTarget target) {
  switch (target) {
    case cli::DeploymentTarget::splunk:
      return workflow::DeploymentTarget::splunk;
    case cli::DeploymentTarget::wazuh:
      return workflow::DeploymentTarget::wazuh;
    case cli::DeploymentTarget::elastic:
      return workflow::DeploymentTarget::elastic;
    case cli::DeploymentTarget::sentinel:
      break;
  }
  return workflow::DeploymentTarget::sentinel;
}

// The destination is only planned for here; the one file this function itself writes is the plan.
base::Status run_deploy_plan(const cli::DeployCommand::Plan& command, CommandContext& context) {
  TP_TRY_ASSIGN(const workflow::DeploymentPlan plan,
                deployment::plan_deployment(command.snapshot, deployment_target(command.target),
                                            command.destination));
  // Written before anything is printed, so an approval digest is shown only when there is a plan
  // file that it belongs to.
  TP_TRY_STATUS(base::write_new_file(command.output, workflow::deployment_plan_text(plan),
                                     base::NewFile{"the deployment plan"}));
  // Paths are checked after the plan is written, so a plan file exists whatever they hold.
  TP_TRY_ASSIGN(Value plan_file, path_to_string(command.output));
  // Taken from the plan and not from the command line, so the output shows the destination that
  // the plan records.
  TP_TRY_ASSIGN(Value destination, path_to_string(std::filesystem::path(plan.destination)));
  Value result{Value::Object{}};
  result.set("added", plan.added);
  // This is the value the user passes to `deploy apply` as `--confirm`.
  result.set("approval_digest", plan.approval_digest);
  result.set("destination", std::move(destination));
  result.set("plan", std::move(plan_file));
  result.set("removed", plan.removed);
  result.set("status", "preview_only");
  result.set("updated", plan.updated);
  return print_json_pretty(context.console, result);
}

// The digest is not compared here: plan path, confirmation and receipt path all go to
// `apply_deployment`. The receipt it returns is printed, so a failed apply prints none.
base::Status run_deploy_apply(const cli::DeployCommand::Apply& command, CommandContext& context) {
  TP_TRY_ASSIGN(const workflow::DeploymentReceipt receipt,
                deployment::apply_deployment(command.plan, command.confirm, command.receipt,
                                             context.services.clock));
  return print_json_pretty(context.console, receipt);
}

base::Status run_deploy_rollback(const cli::DeployCommand::Rollback& command,
                                 CommandContext& context) {
  // The rollback comes first. An error from the lines after it, such as a receipt path that cannot
  // be turned into a string, therefore does not mean that the target was left as it was.
  TP_TRY_STATUS(deployment::rollback_deployment(command.receipt, command.confirm));
  TP_TRY_ASSIGN(Value receipt, path_to_string(command.receipt));
  Value result{Value::Object{}};
  result.set("receipt", std::move(receipt));
  result.set("status", "rolled_back");
  return print_json_pretty(context.console, result);
}

}  // namespace

// The rows are built on the first call and live until the process ends, so the returned span stays
// valid. Their order must be that of the alternatives in `DeployCommand`, because
// `run_deploy_command` uses the alternative's index as the row number.
std::span<const DeploySubcommand> deploy_subcommands() {
  using cli::CommandNode;
  using cli::DeployCommand;
  using cli::Fields;
  using cli::option;
  using cli::path;
  using cli::text;
  using Read = base::Result<DeployCommand, cli::UsageError>;
  static const std::array<DeploySubcommand, std::variant_size_v<decltype(DeployCommand::value)>>
      rows{{
          {"plan",
           [](CommandNode n) {
             return std::move(n)
                 .about("Dry-run: render exact target bytes and a hash-bound confirmation token")
                 .arg(option("snapshot", path())
                          .required()
                          .help("Applied feed snapshot, as feed pull writes it"))
                 .arg(option("target", cli::deployment_target_value_parser())
                          .required()
                          .help("SIEM whose lookup format is rendered"))
                 .arg(option("destination", path())
                          .required()
                          .help("Lookup file that deploy apply is to write"))
                 .arg(option("output", path())
                          .short_name('o')
                          .required()
                          .help("New file to write the plan to"));
           },
           [](Fields& f) -> Read {
             // Reading stops at the first value that fails, so a `Plan` is returned only with all
             // four fields set.
             DeployCommand::Plan c;
             TP_TRY_ASSIGN(c.snapshot, f.required<cli::Path>("snapshot"));
             TP_TRY_ASSIGN(c.target, f.required<cli::DeploymentTarget>("target"));
             TP_TRY_ASSIGN(c.destination, f.required<cli::Path>("destination"));
             TP_TRY_ASSIGN(c.output, f.required<cli::Path>("output"));
             return DeployCommand{std::move(c)};
           },
           cli::run_as<DeployCommand::Plan, run_deploy_plan>},
          {"apply",
           [](CommandNode n) {
             return std::move(n)
                 .about(
                     "Explicitly apply a previously previewed plan, persisting rollback material")
                 .arg(option("plan", path()).required().help("Plan file that deploy plan wrote"))
                 .arg(option("confirm", text())
                          .required()
                          .help("The plan's approval digest, as deploy plan printed it"))
                 .arg(option("receipt", path())
                          .required()
                          .help("New file to write the receipt to, which deploy rollback reads"));
           },
           [](Fields& f) -> Read {
             DeployCommand::Apply c;
             TP_TRY_ASSIGN(c.plan, f.required<cli::Path>("plan"));
             TP_TRY_ASSIGN(c.confirm, f.required<std::string>("confirm"));
             TP_TRY_ASSIGN(c.receipt, f.required<cli::Path>("receipt"));
             return DeployCommand{std::move(c)};
           },
           cli::run_as<DeployCommand::Apply, run_deploy_apply>},
          {"rollback",
           [](CommandNode n) {
             return std::move(n)
                 .about("Restore the prior target bytes only if the deployment remains unchanged")
                 .arg(option("receipt", path())
                          .required()
                          .help("Receipt file that deploy apply wrote"))
                 .arg(option("confirm", text())
                          .required()
                          .help("The deployment's digest, which the receipt keeps as plan_digest"));
           },
           [](Fields& f) -> Read {
             DeployCommand::Rollback c;
             TP_TRY_ASSIGN(c.receipt, f.required<cli::Path>("receipt"));
             TP_TRY_ASSIGN(c.confirm, f.required<std::string>("confirm"));
             return DeployCommand{std::move(c)};
           },
           cli::run_as<DeployCommand::Rollback, run_deploy_rollback>},
      }};
  return rows;
}

// A command that holds the first alternative has index 0 and so runs the "plan" row, whose
// `run_as` then hands the typed form to `run_deploy_plan`.
base::Status run_deploy_command(const cli::DeployCommand& command, CommandContext& context) {
  return deploy_subcommands()[command.value.index()].run(command, context);
}

}  // namespace tallyport::main
