#pragma once

// Shared workflows as the team database holds them: one row per workflow with its
// configuration, its prepared run and who made each current decision, and the releases
// published from it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "server/api/api_error.h"
#include "server/workflows/workflow_memo.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::server {

// Indicator id to the member whose keep or exclude decision is the current one. Each change
// gives the map a version no state of any map of actors has had before (a copy keeps its
// original's), so that what is made of it can be made once for each state.
class DecisionActors {
 public:
  using Map = std::map<std::string, std::string>;
  DecisionActors() = default;
  DecisionActors(Map map) : map_(std::move(map)) {}  // NOLINT(google-explicit-constructor)
  DecisionActors(const DecisionActors&) = default;
  DecisionActors& operator=(const DecisionActors&) = default;
  // What is moved from is left in a state of its own.
  DecisionActors(DecisionActors&& other) noexcept
      : map_(std::move(other.map_)), version_(other.version_) {
    other.version_ = next_version();
  }
  DecisionActors& operator=(DecisionActors&& other) noexcept {
    map_ = std::move(other.map_);
    version_ = other.version_;
    other.version_ = next_version();
    return *this;
  }
  DecisionActors& operator=(Map map) {
    map_ = std::move(map);
    version_ = next_version();
    return *this;
  }
  std::string& operator[](const std::string& indicator) {
    version_ = next_version();
    return map_[indicator];
  }
  std::size_t erase(const std::string& indicator) {
    version_ = next_version();
    return map_.erase(indicator);
  }
  // The map, which leaves this one empty.
  Map take() && {
    version_ = next_version();
    return std::move(map_);
  }

  const Map& map() const { return map_; }
  operator const Map&() const { return map_; }  // NOLINT(google-explicit-constructor)
  Map::const_iterator find(const std::string& indicator) const { return map_.find(indicator); }
  std::size_t count(const std::string& indicator) const { return map_.count(indicator); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  std::uint64_t version() const { return version_; }
  bool operator==(const DecisionActors& other) const { return map_ == other.map_; }

 private:
  static std::uint64_t next_version();
  Map map_;
  std::uint64_t version_ = next_version();
};

// One loaded workflow, owned by the request that loaded it. Its checks analyse on `executor`.
class SharedWorkflow {
 public:
  SharedWorkflow(base::Executor& executor, workflow::WorkflowConfig config,
                 std::optional<workflow::WorkflowRun> run, std::int64_t revision,
                 std::map<std::string, std::string> decision_actors);

  workflow::WorkflowConfig config;
  // At least 1; every save raises it by one.
  std::int64_t revision = 1;
  // Indicator id to the member whose keep or exclude decision is the current one.
  DecisionActors decision_actors;
  // The compact text of `decision_actors` (keys in byte order), which the row stores, and its
  // SHA-256, which the checks of the decisions key what they remember by: made once for each
  // state of the map, on any thread.
  SharedString actors_text() const;
  std::string actors_digest() const;

  const std::optional<workflow::WorkflowRun>& run() const { return run_; }
  // The run to change in place; what was known of its digest is forgotten.
  workflow::WorkflowRun& edit_run();
  // The same for a change of its time and of the decisions and lifecycles (their times and
  // renewals) of the indicators of `ids` alone, which leaves the evidence its analysis is
  // checked against as it was: what was known of that evidence is kept, the run's texts are
  // made from those of the state before by writing the changed pieces again, and where that
  // state's analysis passed, the checks take the changes for what they are. The states between
  // such edits and the next save are not remembered by the checks. Edits add up until the save.
  workflow::WorkflowRun& edit_indicators(const std::vector<std::string>& ids);
  void replace_run(workflow::WorkflowRun run);
  // The same with the run's texts made already: `pieces` are its pieces and `joined` their
  // compact text, which nothing else holds.
  void replace_run(workflow::WorkflowRun run, std::shared_ptr<const RunTextPieces> pieces,
                   std::shared_ptr<std::string> joined);
  // The row state (`stored_row_state`) the run was read from, while it is unchanged.
  const std::optional<std::string>& stored_state() const { return stored_state_; }

  // Checks of the run as it stands, remembering what they learn with the workflow. An
  // operation given them checks the run before it changes anything.
  MemoRunChecks checks() const;
  // The digest of the run's compact text, worked out once per state of a run that is not being
  // changed.
  std::string run_digest() const;
  WorkflowFacts& facts() const { return facts_; }
  // Where the record's checks and its long texts do their work.
  base::Executor& executor() const { return *executor_; }
  // Ends the record's use: its facts go to the memo, with the run itself while it is the one
  // stored (so the next load of the row in the same state need not read or parse its text).
  // Leaves no run behind.
  WorkflowFacts hand_over();

  // The run's two texts in pieces, made once for the state of the run while it is not changed.
  std::shared_ptr<const RunTextPieces> run_pieces() const;
  // The run's compact text (members in declaration order) in one buffer, made once for the
  // state of the run while it is not changed: a publication stores the text with its release
  // and then saves the workflow with the same run.
  const std::string& run_text() const;
  // The text of `run_text`, handed over for a save; the record keeps none afterwards.
  SharedString take_run_text();
  // `text` is the run's compact text as it stands (made elsewhere, of a run whose digest, the
  // text's SHA-256, the caller has matched with this run's): `run_text` gives it from now on.
  void adopt_run_text(SharedString text) { run_text_ = std::move(text); }
  // The run is being written as a compact text of `size` bytes: the state is no longer one
  // passed through on the way to a save.
  void saving_run_text(std::size_t size);
  // The run's texts of other states are let go of once its new state is saved.
  void saved_run_text();
  // The text a save wrote and handed back, while the run is unchanged since; then none.
  void keep_saved_run_text(SharedString text) { saved_text_ = std::move(text); }
  SharedString take_saved_run_text() { return std::move(saved_text_); }
  // The save that wrote the run's text stored the row at `revision` with this `updated_at`.
  void saved_row(std::string_view updated_at);
  // The size of the stored text of the run, while the run is the one stored; 0 otherwise.
  std::size_t stored_text_size() const { return stored_text_size_.value_or(0); }

 private:
  friend api::ApiResult<SharedWorkflow> load_shared_workflow(base::SqliteConnection&,
                                                             std::string_view, base::Executor&,
                                                             WorkflowMemo*);
  base::Executor* executor_;
  // `text` is the compact text of `decision_actors` as they stand and `digest` its SHA-256.
  void adopt_actor_texts(SharedString text, std::string digest);
  struct ActorTexts {
    base::Mutex mutex;
    std::uint64_t version GUARDED_BY(mutex) = 0;
    SharedString text GUARDED_BY(mutex);
    std::string digest GUARDED_BY(mutex);
  };
  // Held by pointer so that the record moves; copies share it, each state by its own version.
  std::shared_ptr<ActorTexts> actor_texts_ = std::make_shared<ActorTexts>();
  // Makes the texts those of the map's current state where the version is not theirs.
  void update_actor_texts() const REQUIRES(actor_texts_->mutex);
  std::optional<workflow::WorkflowRun> run_;
  mutable std::optional<std::string> run_digest_;
  // The run's `analysis_evidence_digest`, where known.
  mutable std::optional<std::string> evidence_digest_;
  bool reviewing_ = false;
  // What the memo or these checks know of the run's evidence digest.
  std::optional<std::string>& known_evidence() const;
  // Forgets what was known of the run's state as it stood, and of the edits since a save.
  void forget_run_facts();
  void forget_review();
  // The indices of the indicators whose ids an edit named.
  const std::vector<std::size_t>& reviewed_indices() const;
  // The pieces of the current state, and those of the state before the edits of indicators
  // since the last save, with the ids they named and what they changed.
  mutable std::shared_ptr<const RunTextPieces> pieces_;
  std::shared_ptr<const RunTextPieces> review_base_;
  std::vector<std::string> reviewed_ids_;
  mutable std::optional<workflow::ReviewChange> review_;
  mutable bool review_indices_known_ = false;
  bool review_sound_ = false;
  mutable SharedString run_text_;
  SharedString saved_text_;
  // The row state (`stored_row_state`) the run was read from or saved as, while it is unchanged.
  std::optional<std::string> stored_state_;
  std::optional<std::size_t> stored_text_size_;
  mutable WorkflowFacts facts_;
};

// The row of `id` exactly as given: 404 without one, 500 when it cannot be read or parsed. The
// configuration is not validated again. With a memo, what it knows of the workflow comes along.
api::ApiResult<SharedWorkflow> load_shared_workflow(base::SqliteConnection& db, std::string_view id,
                                                    base::Executor& executor,
                                                    WorkflowMemo* memo = nullptr);

// The workflow's release with the highest revision; none before the first.
api::ApiResult<std::optional<workflow::Release>> latest_release(base::SqliteConnection& db,
                                                                std::string_view workflow_id);
// The id of the workflow's release with the highest revision; none before the first.
api::ApiResult<std::optional<std::string>> newest_release_id(base::SqliteConnection& db,
                                                             std::string_view workflow_id);
// The newest release's value text (the `Release` with its keys in byte order), or none.
api::ApiResult<SharedString> latest_release_value_text(base::SqliteConnection& db,
                                                       std::string_view workflow_id,
                                                       WorkflowFacts& facts);

// Whether a release of any workflow has this id.
base::Result<bool> release_exists(base::SqliteConnection& db, std::string_view release_id);
base::Result<bool> workflow_exists(base::SqliteConnection& db, std::string_view workflow_id);

}  // namespace tallyport::server
