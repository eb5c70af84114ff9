#include "server/workflows/release_archive.h"

#include <atomic>
#include <map>

#include "base/mutex.h"
#include "base/zip.h"
#include "workflow/candidate.h"
#include "workflow/release_bundle.h"

namespace tallyport::server {

using api::ApiError;
using api::ApiResult;

namespace {

// Compresses what a member's writer puts out as it comes, so the member is never held whole.
class MemberPackingSink final : public base::json::Sink {
 public:
  explicit MemberPackingSink(base::ZipMemberPacker& packer) : packer_(packer) {}
  base::Status write(std::string_view bytes) override {
    auto written = packer_.write(bytes);
    if (!written) failed_ = true;
    return written;
  }
  bool failed() const { return failed_; }

 private:
  base::ZipMemberPacker& packer_;
  bool failed_ = false;
};

bool leaves_top_level(std::string_view name) {
  return name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
         name.find('\\') != std::string_view::npos;
}

// Each member is made on its own worker and compressed in segments on the executor's threads,
// then the archive lays them out in name order: the bytes of zipping the whole bundle at once
// (`workflow::release_archive`).
ApiResult<std::string> zip_release_files(const workflow::WorkflowRun& run,
                                         const workflow::Release& release,
                                         base::Executor& executor) {
  struct Packed {
    base::Mutex mutex;
    std::map<std::string, base::PackedZipMember> members GUARDED_BY(mutex);
  } packing;
  // Set where the archive, not the engine, failed: a name or the compression.
  std::atomic<bool> archive_failed{false};
  const workflow::ReleaseFileOutput pack =
      [&](const std::string& name, const workflow::ReleaseFileText& text) -> base::Status {
    if (leaves_top_level(name)) {
      archive_failed = true;
      return base::Error("Release member name leaves the archive");
    }
    base::ZipMemberPacker packer(name, base::ZipDeflate::segmented, &executor);
    MemberPackingSink sink(packer);
    if (auto made = text(sink); !made) {
      if (sink.failed()) archive_failed = true;
      return made;
    }
    auto member = packer.finish();
    if (!member) {
      archive_failed = true;
      return std::move(member).error();
    }
    const base::MutexLock lock(packing.mutex);
    packing.members.emplace(name, std::move(*member));
    return base::Ok{};
  };
  if (auto made = workflow::write_release_files(run, release, pack, &executor); !made) {
    if (archive_failed) return ApiError::internal();
    return ApiError::invalid_request_fmt(made.error());
  }
  // Every member is packed: the workers are done with the map.
  std::map<std::string, base::PackedZipMember> packed;
  {
    const base::MutexLock lock(packing.mutex);
    packed = std::move(packing.members);
  }
  std::size_t size = base::ZipArchiveWriter::end_bytes();
  for (const auto& [name, member] : packed) size += base::ZipArchiveWriter::member_bytes(member);
  std::string out;
  out.reserve(size);
  base::ZipArchiveWriter archive([&out](std::string_view bytes) -> base::Status {
    out.append(bytes);
    return {};
  });
  for (auto& [name, member] : packed) {
    if (auto failed = archive.add(member); !failed) return ApiError::internal(failed.error());
    member.packed = {};
  }
  if (auto failed = archive.finish(); !failed) return ApiError::internal(failed.error());
  return out;
}

}  // namespace

ApiResult<std::string> build_release_zip(const workflow::WorkflowRun& run,
                                         const workflow::Release& release,
                                         const workflow::RunChecks& checks) {
  auto approved = workflow::check_candidate_approval(run, release.candidate_digest, checks);
  if (!approved) return ApiError::invalid_request_fmt(approved.error());
  if (!(*approved == release)) {
    return ApiError::invalid_request("Release does not match this candidate");
  }
  return zip_release_files(run, release, checks.executor());
}

ApiResult<std::string> build_approved_release_zip(const workflow::WorkflowRun& run,
                                                  const workflow::Release& release,
                                                  base::Executor& executor) {
  return zip_release_files(run, release, executor);
}

}  // namespace tallyport::server
