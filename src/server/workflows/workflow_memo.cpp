/*
 * Remembers the results of costly run checks, within a request and between requests. A request
 * takes a workflow's facts out of the mutex-guarded memo, works on them without that lock, and
 * hands them back as the newest entry, after which the memo is trimmed to its bounds. In between,
 * MemoRunChecks looks up each outcome by digest and stores what it had to compute. While the facts
 * are out, other callers find nothing for that workflow.
 */
#include "server/workflows/workflow_memo.h"

#include <algorithm>
#include <atomic>

#include "workflow/publication_gate.h"
#include "workflow/validation.h"

namespace tallyport::server {

// The space keeps the two parts apart: revision 1 with the text "23" gives "1 23" and revision 12
// with "3" gives "12 3", where plain joining would make both "123".
std::string stored_row_state(std::int64_t revision, std::string_view updated_at) {
  std::string key = std::to_string(revision);
  key += ' ';
  key += updated_at;
  return key;
}

std::optional<std::string> WorkflowFacts::digest_of_stored(std::string_view stored) const {
  for (const auto& [state, digest] : stored_) {
    if (state == stored) return digest;
  }
  return std::nullopt;
}

// A state already known keeps its digest and its place. A new one goes to the front, and with room
// for two, remembering A, B and C leaves C and B.
void WorkflowFacts::remember_stored(std::string stored, std::string run_digest) {
  if (digest_of_stored(stored)) return;
  stored_.emplace(stored_.begin(), std::move(stored), std::move(run_digest));
  if (stored_.size() > kRunStates) stored_.pop_back();
}

RunFacts& WorkflowFacts::run(std::string_view digest) {
  auto found = std::find_if(runs_.begin(), runs_.end(),
                            [&](const RunFacts& facts) { return facts.digest == digest; });
  if (found != runs_.end()) {
    // Moves the entry to the front by relinking it, so references to it stay valid. A reference
    // ends when its entry is pushed out: with A and B held, asking for C drops whichever was asked
    // for longer ago.
    runs_.splice(runs_.begin(), runs_, found);
  } else {
    runs_.push_front(RunFacts{std::string(digest), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}});
    if (runs_.size() > kRunStates) runs_.pop_back();
  }
  return runs_.front();
}

const RunFacts* WorkflowFacts::find_run(std::string_view digest) const {
  for (const RunFacts& facts : runs_) {
    if (facts.digest == digest) return &facts;
  }
  return nullptr;
}

// Null means not yet checked, which differs from a remembered failure. The pointer leads into a
// vector, so it must not be used after the next remember_reproduced().
const base::Status* WorkflowFacts::reproduced(std::string_view evidence_digest) const {
  for (const auto& [digest, outcome] : reproduced_) {
    if (digest == evidence_digest) return &outcome;
  }
  return nullptr;
}

void WorkflowFacts::remember_reproduced(std::string evidence_digest, base::Status outcome) {
  // Tests whether an outcome is known, not whether it passed; failures are kept too.
  if (reproduced(evidence_digest)) return;
  reproduced_.emplace(reproduced_.begin(), std::move(evidence_digest), std::move(outcome));
  if (reproduced_.size() > kEvidenceStates) reproduced_.pop_back();
}

SharedString WorkflowFacts::release_text(std::string_view release_id) const {
  return release_id == release_id_ ? release_text_ : nullptr;
}

// Holds one release at a time: a new id replaces the earlier text.
void WorkflowFacts::remember_release_text(std::string release_id, SharedString text) {
  release_id_ = std::move(release_id);
  release_text_ = std::move(text);
}

std::optional<workflow::WorkflowRun> WorkflowFacts::take_run(
    std::string_view stored, std::size_t& text_bytes, std::map<std::string, std::string>& actors,
    SharedString* actors_text, std::string* actors_digest) {
  if (!run_ || run_stored_ != stored) return std::nullopt;
  // With the member emptied, no new loan can start from it, so the count below covers this pointer
  // and the borrowers that remain. A count of 1 lets the run be moved out instead of copied.
  std::shared_ptr<workflow::WorkflowRun> kept = std::move(run_);
  run_.reset();
  std::optional<workflow::WorkflowRun> taken;
  if (kept.use_count() == 1) {
    // No one reads it any more: what a borrower read comes before its release of the run.
    std::atomic_thread_fence(std::memory_order_acquire);
    taken = std::move(*kept);
  } else {
    taken = *kept;
  }
  text_bytes = run_text_bytes_;
  actors = std::move(actors_);
  actors_.clear();
  actors_bytes_ = 0;
  // Text and digest are handed over only as a pair; a caller that passes just one pointer gets
  // neither, and both are cleared below.
  if (actors_text != nullptr && actors_digest != nullptr) {
    *actors_text = std::move(actors_text_);
    *actors_digest = std::move(actors_digest_);
  }
  actors_text_.reset();
  actors_digest_.clear();
  return taken;
}

void WorkflowFacts::keep_run(std::string stored, std::size_t text_bytes, workflow::WorkflowRun run,
                             std::map<std::string, std::string> actors, SharedString actors_text,
                             std::string actors_digest) {
  run_stored_ = std::move(stored);
  run_text_bytes_ = text_bytes;
  // A fresh object, so a borrower of the previous run goes on reading that one unchanged.
  run_ = std::make_shared<workflow::WorkflowRun>(std::move(run));
  // Counted before the map is moved away. An indicator id of 10 bytes with a user id of 6 counts
  // as 10 + 6 + 96 = 112.
  actors_bytes_ = 0;
  for (const auto& [indicator, user] : actors) {
    actors_bytes_ += indicator.size() + user.size() + kMapEntryBytes;
  }
  actors_ = std::move(actors);
  actors_text_ = std::move(actors_text);
  actors_digest_ = actors_text_ ? std::move(actors_digest) : std::string();
}

// The returned pointer shares ownership, which is what makes take_run() copy the run while it is
// lent.
std::shared_ptr<const workflow::WorkflowRun> WorkflowFacts::lend_run(
    std::string_view stored) const {
  if (!run_ || run_stored_ != stored) return nullptr;
  return run_;
}

std::size_t WorkflowFacts::text_bytes() const {
  std::size_t bytes = release_text_ ? release_text_->size() : 0;
  // A run stored as 10 MB of text with 1 MB counted for its actors adds 21 MB.
  if (run_) bytes += 2 * run_text_bytes_ + actors_bytes_;
  if (run_ && actors_text_) bytes += actors_text_->size();
  bytes += joined_.bytes();
  for (const auto& facts : runs_) {
    if (facts.pieces) {
      bytes += facts.pieces->size(RunTextForm::compact) + facts.pieces->size(RunTextForm::value);
    }
    if (facts.gate_text) bytes += facts.gate_text->size();
    if (facts.fingerprints) bytes += facts.fingerprints_bytes;
  }
  return bytes;
}

// Digests and the outcomes of analysis and policy stay. So do the gate and fingerprint keys, which
// means that a reader has to test the pointers and not the keys.
void WorkflowFacts::drop_other_texts(std::string_view digest) {
  for (auto& facts : runs_) {
    if (facts.digest == digest) continue;
    facts.pieces.reset();
    facts.gate_text.reset();
    facts.fingerprints.reset();
  }
}

// Outcomes and digests survive, so a later request can still skip the checks. A lent run lives on
// with its borrower, as only this reference is let go.
void WorkflowFacts::drop_texts() {
  run_.reset();
  actors_.clear();
  actors_bytes_ = 0;
  release_id_.clear();
  release_text_.reset();
  joined_.clear();
  for (auto& facts : runs_) {
    facts.pieces.reset();
    facts.gate_text.reset();
    facts.fingerprints.reset();
  }
}

base::Status MemoRunChecks::analysis(const workflow::WorkflowRun& run) const {
  // Another analysis version is refused before anything costly.
  if (!workflow::is_current_analysis_version(run)) {
    return workflow::check_run_analysis(run, *this);
  }
  // A review of a sound state leaves the run sound where its changes pass their own checks;
  // what remains then is that its evidence still follows from its sources.
  const auto check = [&] {
    // The address comparison matters: the review describes changes to that one run object and says
    // nothing of another.
    if (review_ != nullptr && evidence_of_ == &run &&
        workflow::passes_after_review(run, *review_)) {
      return reproduced(run);
    }
    return workflow::check_run_analysis(run, *this);
  };
  // An intermediate state with no digest yet is checked without computing one, and its outcome is
  // not stored.
  if (passing_ && evidence_of_ == &run && !digest_) return check();
  const std::string key = digest(run);
  if (const RunFacts& facts = facts_.run(key); facts.analysis) return *facts.analysis;
  base::Status outcome = check();
  // Looked up again by key, since the check works on the same facts and may have reordered them.
  facts_.run(key).analysis = outcome;
  return outcome;
}

base::Status MemoRunChecks::reproduced(const workflow::WorkflowRun& run) const {
  const bool known_run = evidence_ != nullptr && evidence_of_ == &run;
  // For the known run the caller's slot is read when filled and filled when empty, so the digest
  // is worked out once. Runs with equal evidence digests share one outcome below, even if their
  // run digests differ.
  std::string key =
      known_run && *evidence_ ? **evidence_ : workflow::analysis_evidence_digest(run, &executor());
  if (known_run) *evidence_ = key;
  // Kept with the run's state too, for the requests that find it in the memo.
  if (digest_of_ == &run && digest_) facts_.run(*digest_).evidence_digest = key;
  if (const base::Status* known = facts_.reproduced(key)) return *known;
  base::Status outcome = workflow::check_saved_analysis(run, executor());
  facts_.remember_reproduced(std::move(key), outcome);
  return outcome;
}

// Preparation assembled the run from a fresh analysis of its own sources, as of its own time,
// and moved that analysis's indicators and diagnostics into it unchanged: that analysis is the
// one that reproduces the run's evidence, so it is remembered as such instead of being run a
// second time. The rest of the check runs as for any run.
base::Status MemoRunChecks::prepared(const workflow::WorkflowRun& run) const {
  if (!workflow::is_current_analysis_version(run)) return RunChecks::prepared(run);
  base::Status outcome = workflow::validate_workflow_run(run, executor());
  // Only a passing validation vouches for the evidence; after a failure nothing is remembered and
  // no digest is computed.
  if (outcome)
    facts_.remember_reproduced(workflow::analysis_evidence_digest(run, &executor()), base::Ok{});
  return outcome;
}

// The cached digest belongs to an address, not to contents: a run changed in place would still get
// its old digest, so checks must come before changes.
std::string MemoRunChecks::digest(const workflow::WorkflowRun& run) const {
  if (digest_of_ != &run || !digest_) {
    digest_ = RunChecks::digest(run);
    digest_of_ = &run;
  }
  return *digest_;
}

base::Result<workflow::PublicationGate> MemoRunChecks::policy(
    const workflow::WorkflowRun& run) const {
  if (!workflow::is_current_analysis_version(run)) {
    return workflow::evaluate_publication_policy(run, *this);
  }
  const std::string key = digest(run);
  {
    // The reference stays inside this block because the evaluation below may push the entry out. A
    // remembered error is returned like a remembered gate.
    RunFacts& facts = facts_.run(key);
    if (facts.policy) return *facts.policy;
  }
  auto gate = workflow::evaluate_publication_policy(run, *this);
  // The evaluation may have made room for other states; find this one again.
  facts_.run(key).policy = gate;
  return gate;
}

WorkflowFacts WorkflowMemo::take(std::string_view workflow_id) {
  base::MutexLock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == workflow_id) {
      // Moved out before the erase destroys the entry. A caller that fails and never calls keep()
      // thereby leaves the workflow forgotten.
      WorkflowFacts facts = std::move(it->second);
      entries_.erase(it);
      return facts;
    }
  }
  return {};
}

void WorkflowMemo::keep(std::string workflow_id, WorkflowFacts facts) {
  base::MutexLock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == workflow_id) {
      // The old entry goes first, so a workflow has one entry and its texts are not counted twice
      // in trim().
      entries_.erase(it);
      break;
    }
  }
  entries_.emplace_front(std::move(workflow_id), std::move(facts));
  trim();
}

void WorkflowMemo::drop(std::string_view workflow_id) {
  base::MutexLock lock(mutex_);
  entries_.remove_if([&](const auto& entry) { return entry.first == workflow_id; });
}

// The lock covers only the lookup and the pointer copy; shared ownership keeps the run alive
// afterwards. Lending does not make the entry newer.
LentRun WorkflowMemo::lend_run(std::string_view workflow_id, std::string_view stored) {
  base::MutexLock lock(mutex_);
  for (auto& [id, facts] : entries_) {
    if (id != workflow_id) continue;
    return LentRun{facts.lend_run(stored)};
  }
  return {};
}

void WorkflowMemo::trim() {
  while (entries_.size() > max_workflows_) entries_.pop_back();
  // Walks from newest to oldest and goes on past an entry that does not fit. With a bound of 100
  // and sizes 60, 50 and 30, the second is dropped (110) and the third stays (90).
  std::size_t bytes = 0;
  for (auto& [id, facts] : entries_) {
    const std::size_t own = facts.text_bytes();
    // The newest entry keeps its texts only when they fit on their own.
    if (bytes + own > max_text_bytes_) {
      facts.drop_texts();
    } else {
      bytes += own;
    }
  }
}

}  // namespace tallyport::server
