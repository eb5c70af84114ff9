#include "main/deploy_command.h"

#include <variant>

#include "base/fs.h"
#include "deployment/deployment.h"
#include "main/printing.h"
#include "workflow/records/documents.h"

namespace tallyport::main {

namespace {

using base::json::Value;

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

base::Status run_plan(const cli::DeployCommand::Plan& command, Console& console) {
  TP_TRY_ASSIGN(const workflow::DeploymentPlan plan,
                deployment::plan_deployment(command.snapshot, deployment_target(command.target),
                                            command.destination));
  TP_TRY_STATUS(base::write_new_file(command.output, workflow::deployment_plan_text(plan)));
  // Paths are checked after the plan is written, so a plan file exists whatever they hold.
  TP_TRY_ASSIGN(Value plan_file, path_to_string(command.output));
  TP_TRY_ASSIGN(Value destination, path_to_string(std::filesystem::path(plan.destination)));
  Value result{Value::Object{}};
  result.set("added", plan.added);
  result.set("approval_digest", plan.approval_digest);
  result.set("destination", std::move(destination));
  result.set("plan", std::move(plan_file));
  result.set("removed", plan.removed);
  result.set("status", "preview_only");
  result.set("updated", plan.updated);
  return print_json_pretty(console, result);
}

base::Status run_apply(const cli::DeployCommand::Apply& command, Console& console,
                       const base::Clock& clock) {
  TP_TRY_ASSIGN(
      const workflow::DeploymentReceipt receipt,
      deployment::apply_deployment(command.plan, command.confirm, command.receipt, clock));
  return print_json_pretty(console, receipt);
}

base::Status run_rollback(const cli::DeployCommand::Rollback& command, Console& console) {
  TP_TRY_STATUS(deployment::rollback_deployment(command.receipt, command.confirm));
  TP_TRY_ASSIGN(Value receipt, path_to_string(command.receipt));
  Value result{Value::Object{}};
  result.set("receipt", std::move(receipt));
  result.set("status", "rolled_back");
  return print_json_pretty(console, result);
}

}  // namespace

base::Status run_deploy_command(const cli::DeployCommand& command, CommandContext& context) {
  return std::visit(
      [&](const auto& chosen) -> base::Status {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, cli::DeployCommand::Plan>) {
          return run_plan(chosen, context.console);
        } else if constexpr (std::is_same_v<T, cli::DeployCommand::Apply>) {
          return run_apply(chosen, context.console, context.services.clock);
        } else {
          return run_rollback(chosen, context.console);
        }
      },
      command.value);
}

}  // namespace tallyport::main
