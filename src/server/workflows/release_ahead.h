#pragma once

// The release of a candidate made before anyone publishes it. A release, its sealed texts and
// its frozen archive follow from the candidate alone, which its digest names, so they are made
// on the executor as soon as a committed write leaves a workflow's gate open, and a publication
// of that same candidate takes them instead of making them under the store lock. A publication
// of any other candidate finds nothing and makes its own.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/mutex.h"
#include "server/api/api_error.h"
#include "server/workflows/workflow_memo.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::server {

// What the release row stores beside the run's text, and the release's value text.
struct FrozenRelease {
  api::ApiResult<std::string> bundle = api::ApiError::internal();
  std::string bundle_hash;
  std::string release_json;
  SharedString release_text;
};

// Made side by side on the executor; all of it reads only the run and the release.
FrozenRelease freeze_release(const workflow::WorkflowRun& run, const workflow::Release& release,
                             base::Executor& executor);

// A sealed release of one candidate with all that its publication stores.
struct MadeRelease {
  std::string candidate_digest;
  // The candidate's run as compact text, whose SHA-256 is the digest: what the publication's
  // save and release row store.
  SharedString run_text;
  workflow::Release release;
  FrozenRelease frozen;
};

// The releases being made ahead, one per workflow (the newest candidate's). Safe to use from
// any thread; nothing of it waits for a task but `take` and the destructor.
class ReleasesAhead {
 public:
  explicit ReleasesAhead(base::Executor& executor) : executor_(executor) {}
  ReleasesAhead(const ReleasesAhead&) = delete;
  ReleasesAhead& operator=(const ReleasesAhead&) = delete;
  // Waits for the tasks still running; those not begun never run.
  ~ReleasesAhead();

  // Starts making the release of the candidate whose run's compact text is `run_text` (its
  // SHA-256 is `candidate_digest`), unless that one is being made already; whatever was being
  // made for the workflow before is dropped.
  void start(const std::string& workflow_id, std::string candidate_digest, SharedString run_text);
  // The release made of this workflow's candidate with this digest, waiting for it where it is
  // still being made; none when another candidate's was made, or when making it failed (the
  // caller then makes it itself, and meets the failure there).
  std::shared_ptr<const MadeRelease> take(const std::string& workflow_id,
                                          std::string_view candidate_digest);

 private:
  // Where a task leaves what it made; read once the task is done.
  struct Slot {
    std::atomic<bool> dropped{false};
    std::shared_ptr<const MadeRelease> made;
  };
  struct Entry {
    std::string digest;
    std::shared_ptr<Slot> slot;
    std::shared_ptr<base::internal::Task> task;
  };
  // Lets go of a task without waiting for it: it ends when it begins, or at its next step.
  static void abandon(const Entry& entry);

  base::Executor& executor_;
  base::Mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
  // The tasks let go of, waited for by the destructor.
  std::vector<std::shared_ptr<base::internal::Task>> abandoned_ GUARDED_BY(mutex_);
};

}  // namespace tallyport::server
