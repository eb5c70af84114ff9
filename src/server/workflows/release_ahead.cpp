/*
 * Makes the release of a workflow's candidate in the background and hands it to a publication that
 * asks for the same digest. `offer_release_ahead` decides whether to begin, `start` queues a task
 * that checks, seals and freezes the run, and `take` claims the result. Entry and task share a
 * slot: the dropped flag goes in, the made release comes out. The mutex guards the entries and the
 * abandoned tasks, and `take` and the destructor release it before they wait.
 */
#include "server/workflows/release_ahead.h"

#include "base/digest.h"
#include "model/json_record.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/publication_gate.h"
#include "server/workflows/release_archive.h"
#include "server/workflows/shared_workflow.h"
#include "server/workflows/workflow_context.h"
#include "workflow/candidate.h"

namespace tallyport::server {

// The three tasks write different fields of `frozen`, so they need no lock, but the wait must
// precede the return because they hold references to it. The hash needs the bundle's bytes, so it
// shares that task; a refused bundle leaves it empty.
FrozenRelease freeze_release(const workflow::WorkflowRun& run, const workflow::Release& release,
                             base::Executor& executor) {
  FrozenRelease frozen;
  base::TaskGroup group(executor);
  group.run([&] {
    frozen.bundle = build_approved_release_zip(run, release, executor);
    if (frozen.bundle) frozen.bundle_hash = base::sha256_hex(*frozen.bundle);
  });
  group.run([&] { frozen.release_json = model::to_compact(release, 0, &executor); });
  group.run([&] {
    frozen.release_text =
        std::make_shared<const std::string>(model::to_value_compact(release, 0, &executor));
  });
  group.wait();
  return frozen;
}

ReleasesAhead::~ReleasesAhead() {
  // Collected under the lock but dropped after it, since dropping waits for a task that is still
  // running.
  std::vector<std::shared_ptr<base::internal::Task>> tasks;
  {
    base::MutexLock lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      abandon(entry);
      tasks.push_back(entry.task);
    }
    entries_.clear();
    tasks.insert(tasks.end(), abandoned_.begin(), abandoned_.end());
    abandoned_.clear();
  }
  for (const auto& task : tasks) executor_.drop(*task);
}

// The task looks at the flag before hashing, after parsing and after the approval check; freezing,
// once begun, runs to its end.
void ReleasesAhead::abandon(const Entry& entry) {
  // A task not begun yet ends as soon as it begins.
  entry.slot->dropped.store(true);
}

void ReleasesAhead::start(const std::string& workflow_id, std::string candidate_digest,
                          SharedString run_text) {
  base::MutexLock lock(mutex_);
  auto found = entries_.find(workflow_id);
  if (found != entries_.end()) {
    if (found->second.digest == candidate_digest) return;
    abandon(found->second);
    abandoned_.push_back(found->second.task);
    entries_.erase(found);
  }
  // A task let go of that the executor no longer holds has ended.
  std::erase_if(abandoned_, [](const auto& task) { return task.use_count() == 1; });
  auto slot = std::make_shared<Slot>();
  base::Executor& executor = executor_;
  auto task = std::make_shared<base::internal::TaskOf<std::function<void()>>>(
      [slot, digest = candidate_digest, text = std::move(run_text), &executor]() mutable {
        // The key: the text is the candidate whose digest this is, or nothing is made.
        if (slot->dropped.load() || base::sha256_hex(*text) != digest) return;
        auto run = model::from_json_bytes<workflow::WorkflowRun>(
            *text, model::DocumentReading<workflow::WorkflowRun>{.executor = &executor});
        if (!run || slot->dropped.load()) return;
        auto release =
            workflow::check_candidate_approval(*run, digest, workflow::RunChecks(executor));
        if (!release || slot->dropped.load()) return;
        auto made = std::make_shared<MadeRelease>();
        made->candidate_digest = digest;
        made->run_text = std::move(text);
        made->release = std::move(*release);
        made->frozen = freeze_release(*run, made->release, executor);
        // A refused bundle leaves the slot empty, so `take` returns null and the publication makes
        // the release itself.
        if (!made->frozen.bundle) return;
        slot->made = std::move(made);
      });
  entries_[workflow_id] = Entry{std::move(candidate_digest), slot, task};
  executor_.start(task);
}

// An entry leaves the map whether or not the digest matches, so it can be claimed only once.
// `made` is read after the task is finished and therefore needs no lock.
std::shared_ptr<const MadeRelease> ReleasesAhead::take(const std::string& workflow_id,
                                                       std::string_view candidate_digest) {
  Entry entry;
  {
    base::MutexLock lock(mutex_);
    auto found = entries_.find(workflow_id);
    if (found == entries_.end()) return nullptr;
    entry = std::move(found->second);
    entries_.erase(found);
  }
  if (entry.digest != candidate_digest) {
    abandon(entry);
    base::MutexLock lock(mutex_);
    abandoned_.push_back(entry.task);
    return nullptr;
  }
  // Made here when no worker has begun it yet.
  executor_.finish(*entry.task);
  return entry.slot->made;
}

void offer_release_ahead(WorkflowContext& ctx, SharedWorkflow& workflow) {
  SharedString text = workflow.take_saved_run_text();
  if (ctx.releases == nullptr || !text || !workflow.run() || !run_of_current_analysis(workflow)) {
    return;
  }
  // The gate the write's answer showed, remembered with the run's facts.
  auto gate = publication_gate_text(workflow, ctx.clock);
  // An error, an absent gate text and a closed gate all end quietly: a publication can still make
  // its own release.
  if (!gate || !*gate || !gate_text_passes(**gate)) return;
  const std::string digest = workflow.run_digest();
  // `publish_release` takes nothing for a release that exists already, so making it again would be
  // wasted.
  auto exists = release_exists(ctx.db, workflow::release_id_of(digest));
  if (!exists || *exists) return;
  ctx.releases->start(workflow.config.id, digest, std::move(text));
}

}  // namespace tallyport::server
