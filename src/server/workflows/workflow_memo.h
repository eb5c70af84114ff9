#pragma once

// What costs a fresh analysis or a whole pass over a shared workflow's run to learn, remembered
// for the other steps of the same request and for later requests. Every fact is kept under a
// digest of all it was computed from, so an answer built from remembered facts is the answer of
// computing them afresh. The memo holds few workflows and bounds the texts it keeps; a write of
// a workflow takes its facts out, and only a committed write hands back those of the new state.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "server/workflows/run_text_pieces.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"
#include "workflow/timestamps.h"
#include "workflow/validation.h"

namespace tallyport::server {

// The hash that pins a verification approval to one decision, and the decision's author.
struct DecisionFingerprint {
  std::string decision_hash;
  std::string author_id;
  bool operator==(const DecisionFingerprint&) const = default;
};
// By indicator id, in byte order.
using DecisionFingerprintMap = std::map<std::string, DecisionFingerprint, std::less<>>;

// About what an entry of a map of texts takes beside its texts, as counted against the memo's
// bound.
inline constexpr std::size_t kMapEntryBytes = 96;

// What is known of one state of a workflow's run, under the run's digest.
struct RunFacts {
  std::string digest;
  // The run's `analysis_evidence_digest`; empty until worked out.
  std::string evidence_digest;
  std::optional<base::Status> analysis;
  std::optional<base::Result<workflow::PublicationGate>> policy;
  // The run's compact and value texts in pieces.
  std::shared_ptr<const RunTextPieces> pieces;
  // Fingerprints of the decisions, under the digests of the configuration and actors they were
  // taken with.
  std::string fingerprints_key;
  std::shared_ptr<const DecisionFingerprintMap> fingerprints;
  // What the fingerprints hold, as counted against the memo's bound.
  std::size_t fingerprints_bytes = 0;
  // The server's publication gate as its value text, under the digests of the configuration and
  // actors it was evaluated with; it holds for every time from `gate_from` (none: any earlier
  // time) up to, not including, `gate_until` (none: any later time), between which no kept
  // indicator's expiry falls.
  std::string gate_key;
  SharedString gate_text;
  std::optional<workflow::Instant> gate_from;
  std::optional<workflow::Instant> gate_until;
};

// What is known of one workflow.
class WorkflowFacts {
 public:
  // The run digest of the run stored in the row state `stored` (see `stored_row_state`).
  std::optional<std::string> digest_of_stored(std::string_view stored) const;
  void remember_stored(std::string stored, std::string run_digest);

  // The facts of the run with this digest; made empty when none are known. The two newest
  // states are kept.
  RunFacts& run(std::string_view digest);
  // The same without making room: none when nothing is known of that state.
  const RunFacts* find_run(std::string_view digest) const;

  // Whether a fresh analysis reproduced evidence with this `analysis_evidence_digest`.
  const base::Status* reproduced(std::string_view evidence_digest) const;
  void remember_reproduced(std::string evidence_digest, base::Status outcome);

  // The value text of a stored release, by its id (releases never change).
  SharedString release_text(std::string_view release_id) const;
  void remember_release_text(std::string release_id, SharedString text);

  // The run and the decision actors read from, or saved as, the row state `stored`, for the
  // next load that finds the row in that state; `text_bytes` is the size of the run's stored
  // text.
  // A run taken while it is lent (`lend_run`) is taken as a copy. The actors' compact text and
  // its SHA-256, where they were kept with the map, come with it (otherwise none and empty).
  bool holds_run() const { return run_ != nullptr; }
  std::optional<workflow::WorkflowRun> take_run(std::string_view stored, std::size_t& text_bytes,
                                                std::map<std::string, std::string>& actors,
                                                SharedString* actors_text = nullptr,
                                                std::string* actors_digest = nullptr);
  // The run kept for the row state `stored`, for reading only, or none.
  std::shared_ptr<const workflow::WorkflowRun> lend_run(std::string_view stored) const;
  void keep_run(std::string stored, std::size_t text_bytes, workflow::WorkflowRun run,
                std::map<std::string, std::string> actors, SharedString actors_text = nullptr,
                std::string actors_digest = {});

  // Lets go of the texts of every run state but the one with this digest.
  void drop_other_texts(std::string_view digest);

  // The buffer that holds the compact text of the newest state whose text was needed whole.
  JoinedRunText& joined() { return joined_; }

  // Bytes of the texts and runs held (a run counted as twice its text).
  std::size_t text_bytes() const;
  void drop_texts();

 private:
  static constexpr std::size_t kRunStates = 2;
  static constexpr std::size_t kEvidenceStates = 4;
  std::vector<std::pair<std::string, std::string>> stored_;  // row state, run digest
  std::list<RunFacts> runs_;                                 // newest first
  std::vector<std::pair<std::string, base::Status>> reproduced_;
  std::string release_id_;
  SharedString release_text_;
  std::string run_stored_;
  std::size_t run_text_bytes_ = 0;
  std::shared_ptr<workflow::WorkflowRun> run_;
  std::map<std::string, std::string> actors_;
  std::size_t actors_bytes_ = 0;
  // The compact text of `actors_` and its SHA-256, or none.
  SharedString actors_text_;
  std::string actors_digest_;
  JoinedRunText joined_;
};

// Checks of runs that ask `facts` first and leave there what they compute. Meant for one
// operation, which checks a run before changing it; `known` is a run whose digest the caller
// already has.
class MemoRunChecks final : public workflow::RunChecks {
 public:
  // `evidence`, when given, holds the `analysis_evidence_digest` of `known` where it is known
  // already, and receives it where these checks work it out. `review`, when given, is what a
  // review changed of `known` since a state whose analysis passed.
  MemoRunChecks(base::Executor& executor, WorkflowFacts& facts, const workflow::WorkflowRun* known,
                std::optional<std::string> known_digest,
                std::optional<std::string>* evidence = nullptr, bool passing = false,
                const workflow::ReviewChange* review = nullptr)
      : RunChecks(executor),
        facts_(facts),
        digest_of_(known),
        digest_(std::move(known_digest)),
        evidence_of_(known),
        evidence_(evidence),
        passing_(passing),
        review_(review) {}

  base::Status analysis(const workflow::WorkflowRun& run) const override;
  base::Status reproduced(const workflow::WorkflowRun& run) const override;
  base::Status prepared(const workflow::WorkflowRun& run) const override;
  std::string digest(const workflow::WorkflowRun& run) const override;
  base::Result<workflow::PublicationGate> policy(const workflow::WorkflowRun& run) const override;

 private:
  WorkflowFacts& facts_;
  mutable const workflow::WorkflowRun* digest_of_;
  mutable std::optional<std::string> digest_;
  const workflow::WorkflowRun* evidence_of_;
  std::optional<std::string>* evidence_;
  // `known` is a state that an operation passes through on its way to the one it saves, so
  // its analysis is not remembered, and its digest is not worked out for that.
  bool passing_;
  const workflow::ReviewChange* review_;
};

// The key of one stored state of a workflow row: its revision and the time of the save that
// wrote it. Every change of a row goes through a save, which raises the revision, so a run
// remembered under this key is the run the row holds while the key is unchanged, and a load
// can find it without reading the row's run text.
std::string stored_row_state(std::int64_t revision, std::string_view updated_at);

// A workflow's run as stored, lent to work done outside the store lock: a preparation's previous
// run, which it reads for its decisions and evidence, never analysing its sources again.
struct LentRun {
  std::shared_ptr<const workflow::WorkflowRun> run;
};

// The facts of the server's workflows between requests. Safe to use from any thread.
class WorkflowMemo {
 public:
  explicit WorkflowMemo(std::size_t max_workflows = 16,
                        std::size_t max_text_bytes = std::size_t{1} << 30)
      : max_workflows_(max_workflows), max_text_bytes_(max_text_bytes) {}

  // Takes out what is known of a workflow (nothing known: empty facts).
  WorkflowFacts take(std::string_view workflow_id);
  // Keeps the facts a request leaves after a read or a committed write, as the newest.
  void keep(std::string workflow_id, WorkflowFacts facts);
  // Forgets a workflow.
  void drop(std::string_view workflow_id);
  // The run remembered for the workflow's row state `stored`, lent: nothing when none is.
  LentRun lend_run(std::string_view workflow_id, std::string_view stored);

 private:
  void trim() REQUIRES(mutex_);

  base::Mutex mutex_;
  std::size_t max_workflows_;
  std::size_t max_text_bytes_;
  std::list<std::pair<std::string, WorkflowFacts>> entries_ GUARDED_BY(mutex_);  // newest first
};

}  // namespace tallyport::server
