#pragma once

// SIEM lookup files from an applied feed snapshot: a plan that pins what will be written
// where, an apply that keeps a receipt of what it replaced, and a rollback that restores
// it only while the deployed bytes are still in place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/result.h"
#include "base/time.h"
#include "service/document_files.h"
#include "workflow/records/feed_records.h"

namespace tallyport::deployment {

using workflow::AppliedSnapshot;
using workflow::DeploymentPlan;
using workflow::DeploymentReceipt;
using workflow::DeploymentTarget;

// Lookup files, targets and plans stay within base::kMaxTextBytes (20 MiB).

// The bytes of a regular file at `path` (never a link, FIFO or device), or none when
// nothing is there.
base::Result<std::optional<std::string>> read_deployment_target(const std::filesystem::path& path);

// The lookup file of `target` for the snapshot's active indicators.
base::Result<std::string> render_lookup(const AppliedSnapshot& snapshot, DeploymentTarget target);

base::Result<std::string> deployment_approval_digest(const DeploymentPlan& plan);

// A relative destination is stored absolute, so apply and rollback act on the file the
// operator previewed whatever directory they run in.
base::Result<DeploymentPlan> plan_deployment(const std::filesystem::path& snapshot,
                                             DeploymentTarget target,
                                             const std::filesystem::path& destination);

base::Result<DeploymentReceipt> apply_deployment(
    const std::filesystem::path& plan, std::string_view confirm,
    const std::filesystem::path& receipt, const base::Clock& clock,
    base::FileWriterSystem& system = base::system_file_writer());

base::Status rollback_deployment(const std::filesystem::path& receipt, std::string_view confirm,
                                 base::FileWriterSystem& system = base::system_file_writer());

}  // namespace tallyport::deployment
