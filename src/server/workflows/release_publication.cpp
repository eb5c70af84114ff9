#include "server/workflows/release_publication.h"

#include <memory>
#include <optional>
#include <span>

#include "base/digest.h"
#include "model/json_record.h"
#include "server/publication/request_lifecycle.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/decision_approvals.h"
#include "server/workflows/publication_gate.h"
#include "server/workflows/release_ahead.h"
#include "server/workflows/release_archive.h"
#include "server/workflows/revision_save.h"
#include "workflow/candidate.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

// The release of the candidate, sealed on the executor, and once it is made, its archive and
// texts (`freeze_release`) where they are `wanted`, begun on the executor at once. Held where it
// was made, so the archive's task reads the release in place; the archive's future goes before
// the release.
struct ReleaseAhead {
  base::Result<workflow::Release> release = base::Error("not made");
  base::Future<FrozenRelease> frozen;
};

std::unique_ptr<ReleaseAhead> make_release(const SharedWorkflow& workflow,
                                           std::string expected_digest, bool wanted) {
  auto made = std::make_unique<ReleaseAhead>();
  made->release =
      workflow::check_candidate_approval(*workflow.run(), expected_digest, workflow.checks());
  if (made->release && wanted) {
    made->frozen = base::submit(workflow.executor(), [&workflow, release = &*made->release] {
      return freeze_release(*workflow.run(), *release, workflow.executor());
    });
  }
  return made;
}

// The row of a release at `revision`, with the run's text as the workflow's save wrote it.
ApiResult<void> insert_release(base::SqliteConnection& db, const SharedWorkflow& workflow,
                               std::int64_t revision, const api::User& publisher,
                               std::string_view note, const workflow::Release& release,
                               const FrozenRelease& frozen) {
  const std::string& release_json = frozen.release_json;
  const std::string& run_json = workflow.run_text();
  const std::string& bundle = *frozen.bundle;
  const std::string& content_hash = frozen.bundle_hash;
  auto insert = db.prepare(
      "INSERT INTO releases(id,workflow_id,revision,actor_id,note,created_at,release_json,"
      "run_json,bundle,content_hash) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
  if (!insert) return ApiError::internal(insert.error());
  const bool bound = insert->bind_all(release.id, workflow.config.id, revision, publisher.id, note,
                                      release.created_at) &&
                     insert->bind_unowned(7, release_json) && insert->bind_unowned(8, run_json) &&
                     insert->bind_blob(9, std::as_bytes(std::span(bundle.data(), bundle.size()))) &&
                     insert->bind(10, content_hash);
  if (!bound) return ApiError::internal();
  if (auto ran = insert->run(); !ran) return ApiError::internal(ran.error());
  return {};
}

}  // namespace

ApiResult<WorkflowDetail> publish_release(WorkflowContext& ctx, SharedWorkflow& workflow,
                                          const api::User& publisher,
                                          std::string_view expected_digest, std::string_view note) {
  if (auto current = require_current_analysis(workflow); !current) {
    return std::move(current).error();
  }
  if (!workflow.run()) {
    return ApiError::invalid_request("Prepare and review a workflow before publishing.");
  }
  (void)workflow.run_digest();  // worked out once for every check below
  auto digest = workflow::compute_candidate_digest(*workflow.run(), workflow.checks());
  if (!digest) return ApiError::invalid_request_fmt(digest.error());
  if (*digest != expected_digest) {
    return ApiError(409, "digest_conflict",
                    "The reviewed candidate digest does not match. Reload and validate the "
                    "current candidate.");
  }
  if (auto gate = require_passing_gate(workflow, ctx.clock); !gate) return std::move(gate).error();
  // The fingerprints read what the record knows of its run, as the release's making does, so
  // they are taken first; their failure is answered after those of the release and its id.
  auto fingerprints = decision_fingerprints(workflow);
  // The release is sealed on the executor (its indicators, delta and digest take a while) while
  // the approvals are written here: both read only the candidate, whose digest gives the
  // release's id, and inside the transaction the order shows in nothing but the time taken. The
  // failures are still answered in their order: the release's, the id's, then the approvals'.
  // A release that exists already writes no approval and has no archive made.
  auto exists = api::sql_or_internal(release_exists(ctx.db, workflow::release_id_of(*digest)));
  const bool publishing = fingerprints && exists && !*exists;
  // Made before this request where a write left the gate open on this same candidate: the same
  // release, texts and archive as those made here, since they follow from the candidate alone.
  std::shared_ptr<const MadeRelease> made_before;
  if (publishing && ctx.releases != nullptr) {
    made_before = ctx.releases->take(workflow.config.id, *digest);
    // Its text is this run's: both are the candidate whose digest was just matched.
    if (made_before) workflow.adopt_run_text(made_before->run_text);
  }
  base::Future<std::unique_ptr<ReleaseAhead>> release_ahead;
  if (!made_before) {
    release_ahead = base::submit(workflow.executor(),
                                 [&workflow, expected = std::string(expected_digest), publishing] {
                                   return make_release(workflow, expected, publishing);
                                 });
  }
  // The stored approvals are read once: for the decisions that need the publisher's approval
  // and for the text of the answer's approvals after it.
  std::optional<PublisherApprovals> approvals;
  ApiResult<void> recorded;
  if (publishing) {
    approvals = record_publisher_approvals(ctx.db, workflow, *fingerprints, publisher, ctx.clock);
    recorded = approvals->recorded;
  }
  std::unique_ptr<ReleaseAhead> made = made_before ? nullptr : release_ahead.get();
  if (made && !made->release) return ApiError::invalid_request_fmt(made->release.error());
  const workflow::Release* release = made ? &*made->release : &made_before->release;
  if (!exists) return std::move(exists).error();
  if (*exists) {
    return ApiError(409, "release_already_published",
                    "This exact candidate has already been published. Download the existing "
                    "release or prepare a new candidate.");
  }
  if (!fingerprints) return std::move(fingerprints).error();
  if (!recorded) return std::move(recorded).error();
  // The workflow's save reads nothing of the release's row, so it is written while the archive
  // is still being made; the release's row follows at the revision the save gave the workflow,
  // with the run's text the save wrote. Within the transaction the order shows in nothing but
  // the time taken, and the archive's failure still comes before the save's.
  const std::int64_t release_revision = workflow.revision + 1;
  json::Value details{json::Value::Object{}};
  details.set("candidate_digest", std::string(expected_digest));
  details.set("note", std::string(note));
  details.set("release_digest", release->digest);
  details.set("release_id", release->id);
  ApiResult<void> saved =
      save_workflow_revision(ctx.db, workflow, publisher, api::AuditAction::release_publish,
                             std::move(details), ctx.clock, RunTextAfterSave::kept);
  FrozenRelease made_here;
  if (made) made_here = made->frozen.get();
  const FrozenRelease& frozen = made ? made_here : made_before->frozen;
  if (!frozen.bundle) return frozen.bundle.error();
  if (!saved) return std::move(saved).error();
  if (auto stored =
          insert_release(ctx.db, workflow, release_revision, publisher, note, *release, frozen);
      !stored) {
    return std::move(stored).error();
  }
  // The release is the workflow's newest from here on: the detail's `latest_release` and the
  // answer's `release` are its one value text, known before it is read back.
  SharedString release_text = frozen.release_text;
  workflow.facts().remember_release_text(release->id, release_text);
  if (auto approved =
          approve_pending_request(ctx.db, workflow, publisher, *release, note, ctx.clock);
      !approved) {
    return std::move(approved).error();
  }
  // Nothing since the approvals were recorded wrote an approval or a member.
  auto detail = workflow_detail(ctx.db, workflow, ctx.clock, approvals ? &*approvals : nullptr);
  if (!detail) return detail;
  detail->add_release(std::move(release_text));
  // The release and its texts, some hundred megabytes of a large run, are freed once the store
  // is unlocked.
  if (made) detail->hold(std::shared_ptr<const ReleaseAhead>(std::move(made)));
  if (made_before) detail->hold(std::move(made_before));
  return detail;
}

ApiResult<WorkflowDetail> publish_workflow(WorkflowContext& ctx, const api::User& caller,
                                           std::string_view id, const api::PublishRequest& body) {
  if (body.note.size() > kMaxPublicationNoteBytes) {
    return ApiError::invalid_request("Publication notes are limited to 8,000 bytes.");
  }
  return write_workflow<WorkflowDetail>(
      ctx, id, body.expected_revision, [&](SharedWorkflow& workflow) {
        return publish_release(ctx, workflow, caller, body.expected_digest, body.note);
      });
}

}  // namespace tallyport::server
