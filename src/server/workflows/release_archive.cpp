#include "server/workflows/release_archive.h"

#include "base/zip.h"
#include "workflow/release_bundle.h"

namespace tallyport::server {

using api::ApiError;
using api::ApiResult;

ApiResult<std::string> build_release_zip(const workflow::WorkflowRun& run,
                                         const workflow::Release& release,
                                         const workflow::RunChecks& checks) {
  auto bundle = workflow::build_release_bundle(run, release, checks);
  if (!bundle) return ApiError::invalid_request_fmt(bundle.error());
  std::vector<base::ZipMember> members;
  members.reserve(bundle->size());
  for (auto& [name, bytes] : *bundle) {
    const bool escapes = name.empty() || name.front() == '/' ||
                         name.find("..") != std::string::npos ||
                         name.find('\\') != std::string::npos;
    if (escapes) return ApiError::internal();
    members.push_back({name, std::move(bytes)});
  }
  auto archive = base::write_zip(std::move(members), checks.executor());
  if (!archive) return ApiError::internal();
  return std::move(*archive);
}

}  // namespace tallyport::server
