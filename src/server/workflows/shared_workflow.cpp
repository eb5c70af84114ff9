/*
 * Loads a workflow into memory and keeps beside its run what is derived from it: text pieces,
 * digest, joined text and evidence digest, each worked out on first use and then held. Changing
 * the run goes through `edit_run`, `edit_indicators` or `replace_run`, which drop the derived
 * values before the new state is read. Around a save, `saving_run_text` notes the size of the text
 * and `saved_row` then ties the run's digest to the row's new state. `hand_over` gives the run and
 * the facts back, and `load_shared_workflow` uses them again when the row still has that state.
 * The release queries below it read the newest release, its id or its value text.
 */
#include "server/workflows/shared_workflow.h"

#include <atomic>
#include <unordered_set>

#include "base/digest.h"
#include "base/parallel.h"
#include "model/json_record.h"
#include "server/workflows/revision_save.h"
#include "server/workflows/workflow_row.h"
#include "workflow/records/documents.h"
#include "workflow/validation.h"

namespace tallyport::server {

using api::ApiError;
using api::ApiResult;

namespace {

// The default arguments are evaluated at the call, so the answer carries the place that called
// this and not this function. A helper in between has to pass its own `file` and `line` on, as
// `parsed_or_internal` does.
ApiError unreadable(std::string_view table, std::string_view column, std::string_view id,
                    const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return api::unreadable_document_answer(table, column, api::row_key("id", id), file, line);
}

// Turns a failed parse of a stored column into the answer that names its table, column and row.
// The parse's own error is not passed on. The value is moved out of `parsed`, which the caller
// gives up.
template <typename T>
ApiResult<T> parsed_or_internal(base::json::JsonResult<T>&& parsed, std::string_view table,
                                std::string_view column, std::string_view id,
                                const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (!parsed) return unreadable(table, column, id, file, line);
  return std::move(*parsed);
}

}  // namespace

SharedWorkflow::SharedWorkflow(base::Executor& executor, workflow::WorkflowConfig config_in,
                               std::optional<workflow::WorkflowRun> run, std::int64_t revision_in,
                               std::map<std::string, std::string> actors)
    : config(std::move(config_in)),
      revision(revision_in),
      decision_actors(std::move(actors)),
      executor_(&executor),
      run_(std::move(run)) {}

// Numbers are handed out across the whole process, so two calls never share one and equal versions
// mean the same state of a map. The first is 1, which leaves 0 free. Relaxed order is enough,
// because only the uniqueness of the number matters and no other data is published through it.
std::uint64_t DecisionActors::next_version() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Writes the text and its digest again only when the map's version has moved on or there is no
// text yet. The caller holds `actor_texts_->mutex`, as `actors_text` and `actors_digest` do, so
// that text, digest and version change together.
void SharedWorkflow::update_actor_texts() const {
  if (actor_texts_->version != decision_actors.version() || !actor_texts_->text) {
    auto text = std::make_shared<const std::string>(decision_actors_json(decision_actors));
    actor_texts_->digest = base::sha256_hex(*text);
    actor_texts_->text = std::move(text);
    actor_texts_->version = decision_actors.version();
  }
}

// The text is filed under the map's present version without being compared with it, so it must be
// the text of exactly these actors, and `digest` its digest. A change of the map's version later
// makes `update_actor_texts` write both again.
void SharedWorkflow::adopt_actor_texts(SharedString text, std::string digest) {
  base::MutexLock lock(actor_texts_->mutex);
  actor_texts_->text = std::move(text);
  actor_texts_->digest = std::move(digest);
  actor_texts_->version = decision_actors.version();
}

SharedString SharedWorkflow::actors_text() const {
  base::MutexLock lock(actor_texts_->mutex);
  update_actor_texts();
  return actor_texts_->text;
}

std::string SharedWorkflow::actors_digest() const {
  base::MutexLock lock(actor_texts_->mutex);
  update_actor_texts();
  return actor_texts_->digest;
}

// Everything here describes one exact state of the run, so it goes as a whole: a digest left
// behind would file a changed run's pieces under the old run's key. What must survive an edit is
// taken out before this call.
void SharedWorkflow::forget_run_facts() {
  reviewing_ = false;
  saved_text_.reset();
  evidence_digest_.reset();
  run_digest_.reset();
  run_text_.reset();
  pieces_.reset();
  stored_state_.reset();
  stored_text_size_.reset();
}

void SharedWorkflow::forget_review() {
  review_base_.reset();
  reviewed_ids_.clear();
  review_.reset();
  review_indices_known_ = false;
  review_sound_ = false;
}

// The values are dropped before the caller writes through the reference. If a text or digest is
// asked for between two changes, it is held again, so a further change needs a new call.
workflow::WorkflowRun& SharedWorkflow::edit_run() {
  forget_run_facts();
  forget_review();
  return *run_;
}

// The evidence digest, looked up in the facts by the run's digest if it is not held here. It may
// still be empty on return: nothing is computed.
std::optional<std::string>& SharedWorkflow::known_evidence() const {
  if (!evidence_digest_ && run_digest_) {
    if (const RunFacts* known = facts_.find_run(*run_digest_);
        known != nullptr && !known->evidence_digest.empty()) {
      evidence_digest_ = known->evidence_digest;
    }
  }
  return evidence_digest_;
}

// Unlike `edit_run`, this keeps the evidence digest and the pieces of the state before the edits,
// so the caller may change only what a review changes: `as_of` and the decisions and lifecycles of
// the indicators named in `ids`.
workflow::WorkflowRun& SharedWorkflow::edit_indicators(const std::vector<std::string>& ids) {
  // Taken before `forget_run_facts`, which clears both the value and the run digest it is looked
  // up by.
  std::optional<std::string> evidence = std::move(known_evidence());
  // Only the first of several edits sets the starting state. After an edit of "a" and another of
  // "b", the base is still the run before "a", and `reviewed_ids_` holds both, so a patch from
  // that base covers both changes.
  if (!review_) {
    // The state the edits start from: its pieces where known, and whether its analysis passed.
    review_base_ = pieces_;
    review_sound_ = false;
    if (run_digest_) {
      if (const RunFacts* known = facts_.find_run(*run_digest_); known != nullptr) {
        if (!review_base_) review_base_ = known->pieces;
        // True only when the starting state's analysis is known and passed; an unknown result
        // counts as not sound.
        review_sound_ = known->analysis && *known->analysis;
      }
    }
    review_.emplace();
    // Copied now, because the caller overwrites the run's `as_of` through the reference returned
    // below.
    review_->earlier_as_of = run_->as_of;
  }
  reviewed_ids_.insert(reviewed_ids_.end(), ids.begin(), ids.end());
  review_indices_known_ = false;
  forget_run_facts();
  evidence_digest_ = std::move(evidence);
  reviewing_ = true;
  return *run_;
}

// Turns the ids gathered by `edit_indicators` into ascending positions in the run's indicators,
// once per set of edits. An id named twice gives one position, and an id the run doesn't hold
// gives none. `review_` must be set.
const std::vector<std::size_t>& SharedWorkflow::reviewed_indices() const {
  if (!review_indices_known_) {
    const std::unordered_set<std::string_view> ids(reviewed_ids_.begin(), reviewed_ids_.end());
    const auto& indicators = run_->review.indicators;
    // One char per indicator, not `vector<bool>`: the workers write neighbouring entries at the
    // same time, and packed bits would share a byte.
    std::vector<char> named(indicators.size(), 0);
    base::for_each_index(*executor_, indicators.size(), 4096, [&](std::size_t i) {
      named[i] = ids.count(indicators[i].id) != 0 ? 1 : 0;
    });
    review_->changed.clear();
    // Collected in one pass after the workers are done, which gives the order without a sort:
    // flags 0, 1, 0, 1 become positions 1 and 3.
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (named[i]) review_->changed.push_back(i);
    }
    review_indices_known_ = true;
  }
  return review_->changed;
}

void SharedWorkflow::replace_run(workflow::WorkflowRun run) {
  forget_run_facts();
  forget_review();
  run_ = std::move(run);
}

// `pieces` and `joined` must be the texts of `run`; neither is checked against it. They are set
// after the plain `replace_run`, which would otherwise clear them. The buffer is then held both
// here and by the facts' joined text, so it isn't written in place until this side lets go.
void SharedWorkflow::replace_run(workflow::WorkflowRun run,
                                 std::shared_ptr<const RunTextPieces> pieces,
                                 std::shared_ptr<std::string> joined) {
  replace_run(std::move(run));
  pieces_ = std::move(pieces);
  facts_.joined().adopt(joined, pieces_);
  run_text_ = std::move(joined);
}

// Tries the cheapest source first: the pieces held, those the facts know for the digest, a patch
// of the state before the edits, and last a full render. `patched` gives none when the run's
// layout no longer fits, and the render then takes over.
std::shared_ptr<const RunTextPieces> SharedWorkflow::run_pieces() const {
  if (pieces_) return pieces_;
  if (run_digest_) {
    if (const RunFacts* known = facts_.find_run(*run_digest_); known != nullptr && known->pieces) {
      pieces_ = known->pieces;
      return pieces_;
    }
  }
  if (review_base_ && review_)
    pieces_ = review_base_->patched(*run_, reviewed_indices(), *executor_);
  if (!pieces_) pieces_ = RunTextPieces::render(*run_, *executor_);
  // Without a digest there is no key to file the pieces under yet; `run_digest` files them once it
  // has one.
  if (run_digest_) facts_.run(*run_digest_).pieces = pieces_;
  return pieces_;
}

std::string SharedWorkflow::run_digest() const {
  if (!run_digest_) {
    // The same bytes as `workflow::run_digest`: the SHA-256 of the compact text.
    run_digest_ = run_pieces()->sha256_hex(RunTextForm::compact);
    // `run_pieces` has set `pieces_` by now, so the facts get the very pieces the digest was taken
    // from.
    facts_.run(*run_digest_).pieces = pieces_;
    if (stored_state_) facts_.remember_stored(*stored_state_, *run_digest_);
  }
  return *run_digest_;
}

MemoRunChecks SharedWorkflow::checks() const {
  // Only a digest known already is passed on: the checks may be handed to an operation that
  // changes the run after checking it, and what they work out must not outlive that.
  const workflow::ReviewChange* review = nullptr;
  // The change is passed on only when the state it started from had passed its analysis; otherwise
  // the checks get no earlier result to build on.
  if (run_ && review_ && review_sound_) {
    (void)reviewed_indices();
    review = &*review_;
  }
  // The run and the evidence digest go by address, so they are this object's own members. The flag
  // for a review is set only while the digest of the edited run is still unknown.
  return MemoRunChecks(*executor_, facts_, run_ ? &*run_ : nullptr, run_digest_,
                       run_ ? &known_evidence() : nullptr, reviewing_ && !run_digest_, review);
}

const std::string& SharedWorkflow::run_text() const {
  if (!run_text_) run_text_ = facts_.joined().of(run_pieces());
  return *run_text_;
}

// Leaves `run_text_` empty, so the next `run_text` asks for the text again. Once the taker drops
// its copy, the facts' buffer is free to be rewritten in place.
SharedString SharedWorkflow::take_run_text() {
  (void)run_text();
  return std::move(run_text_);
}

// Called with the size of the text about to be stored. The old row state no longer holds, and the
// new one needs the save's time, so it stays empty until `saved_row`. Until then `hand_over` keeps
// no run.
void SharedWorkflow::saving_run_text(std::size_t size) {
  reviewing_ = false;
  stored_state_.reset();
  stored_text_size_ = size;
}

void SharedWorkflow::saved_run_text() {
  // With the base gone, pieces not made before this point would be written whole by the
  // `run_digest` call below.
  review_base_.reset();
  // The state saved before is gone from the row: its texts, as large as the run, would only
  // stand beside those of the new state.
  facts_.drop_other_texts(run_digest());
}

// `revision` must already be the saved one, since the state is built from it and the save's time,
// the same way the load builds it from the row. Nothing is recorded unless the run, its size and
// its digest are all known.
void SharedWorkflow::saved_row(std::string_view updated_at) {
  if (!run_ || !stored_text_size_ || !run_digest_) return;
  stored_state_ = stored_row_state(revision, updated_at);
  facts_.remember_stored(*stored_state_, *run_digest_);
}

// Ends the use of this object: the run and the actors are moved into the facts, and the facts to
// the caller. A run whose stored state or size is unknown is dropped, since no later load could
// match it to a row.
WorkflowFacts SharedWorkflow::hand_over() {
  if (run_ && stored_state_ && stored_text_size_) {
    // The actors' texts go with the map where they are those of its state: the next load that
    // takes the map takes them too, instead of writing up to 100,000 actors again.
    SharedString actors_text;
    std::string actors_digest;
    {
      base::MutexLock lock(actor_texts_->mutex);
      // The texts are compared by version before the map is moved out below; texts of an earlier
      // state are left behind and the next load writes them anew.
      if (actor_texts_->text && actor_texts_->version == decision_actors.version()) {
        actors_text = actor_texts_->text;
        actors_digest = actor_texts_->digest;
      }
    }
    facts_.keep_run(*stored_state_, *stored_text_size_, std::move(*run_),
                    std::move(decision_actors).take(), std::move(actors_text),
                    std::move(actors_digest));
  }
  forget_run_facts();
  forget_review();
  // Moving from an optional leaves it engaged, so it is reset to show that no run is held.
  run_.reset();
  return std::move(facts_);
}

namespace {

// The row's small columns, when the memo holds the run of the row's state: that run and those
// decision actors are the row's, so neither text is read at all. Nothing when the memo cannot
// stand in for the texts; the caller then reads the whole row, whose answer, a missing row or a
// damaged one included, decides.
std::optional<SharedWorkflow> load_remembered(base::SqliteConnection& db, std::string_view id,
                                              base::Executor& executor, WorkflowFacts& facts,
                                              std::optional<std::string>& state,
                                              std::optional<std::size_t>& text_size,
                                              SharedString& actors_text,
                                              std::string& actors_digest) {
  // Only the columns before the run's text: reaching one after it follows the chain of pages
  // that hold the text, a page at a time (tens of milliseconds for a large run). typeof() tells
  // a NULL run from a text one without reading the text, and the save's time comes from the
  // index that holds it beside the id.
  auto query =
      db.prepare("SELECT revision,config_json,typeof(run_json) FROM workflows WHERE id=?1");
  if (!query || !query->bind(1, id)) return std::nullopt;
  auto row = query->step();
  if (!row || !*row) return std::nullopt;
  // A missing run gives "null" here and a blob gives "blob". Both go back to the caller, which
  // reads the whole row.
  if (query->column_type(0) != base::SqliteType::integer ||
      query->column_type(1) != base::SqliteType::text || query->column_text_view(2) != "text") {
    return std::nullopt;
  }
  auto saved =
      db.prepare("SELECT updated_at FROM workflows INDEXED BY workflow_recent_idx WHERE id=?1");
  if (!saved || !saved->bind(1, id)) return std::nullopt;
  auto saved_row = saved->step();
  if (!saved_row || !*saved_row || saved->column_type(0) != base::SqliteType::text) {
    return std::nullopt;
  }
  const std::int64_t revision = query->column_int64(0);
  // Revision and save time together name the state of the row, and the run is asked for under that
  // name.
  std::string stored = stored_row_state(revision, saved->column_text_view(0));
  std::size_t bytes = 0;
  std::map<std::string, std::string> actors;
  std::optional<workflow::WorkflowRun> run =
      facts.take_run(stored, bytes, actors, &actors_text, &actors_digest);
  if (!run) return std::nullopt;
  // The run has already left the facts here, but a config that can't be parsed still only means
  // nothing remembered: the full read meets the same column and gives the proper answer.
  auto config = workflow::parse_workflow_config(query->column_text(1));
  if (!config) return std::nullopt;
  state = std::move(stored);
  text_size = bytes;
  return SharedWorkflow(executor, std::move(*config), std::move(run), revision, std::move(actors));
}

}  // namespace

// Tries the memo first and falls back to the whole row. The facts taken from the memo stay with
// the result on either path, so texts and digests known from before can still serve when the run
// itself had to be parsed again.
ApiResult<SharedWorkflow> load_shared_workflow(base::SqliteConnection& db, std::string_view id,
                                               base::Executor& executor, WorkflowMemo* memo) {
  WorkflowFacts facts;
  if (memo != nullptr) {
    facts = memo->take(id);
    if (facts.holds_run()) {
      std::optional<std::string> state;
      std::optional<std::size_t> text_size;
      SharedString actors_text;
      std::string actors_digest;
      if (auto remembered = load_remembered(db, id, executor, facts, state, text_size, actors_text,
                                            actors_digest)) {
        if (actors_text) {
          remembered->adopt_actor_texts(std::move(actors_text), std::move(actors_digest));
        }
        // The facts move in first because the digest is looked up in them, and the state is moved
        // only after that lookup has read it.
        remembered->facts_ = std::move(facts);
        remembered->run_digest_ = remembered->facts_.digest_of_stored(*state);
        remembered->stored_state_ = std::move(state);
        remembered->stored_text_size_ = text_size;
        return std::move(*remembered);
      }
    }
  }
  auto row = read_workflow_row(db, id);
  if (!row) return std::move(row).error();
  const std::int64_t revision = row->revision();
  auto config = parsed_or_internal(workflow::parse_workflow_config(row->config_json()), "workflows",
                                   "config_json", id);
  if (!config) return std::move(config).error();
  auto actors = row->decision_actors();
  if (!actors) return unreadable("workflows", "actors_json", id);
  SharedWorkflow loaded(executor, std::move(*config), std::nullopt, revision, std::move(*actors));
  loaded.facts_ = std::move(facts);
  // A workflow without a run skips this block and keeps no stored state, size or digest.
  if (const std::optional<std::string_view> text = row->run_json()) {
    // Read where SQLite holds it: the text is most of the row. Its long lists are read on the
    // executor's workers, as a run file is.
    auto parsed = parsed_or_internal(
        model::from_json_bytes<workflow::WorkflowRun>(
            *text, model::DocumentReading<workflow::WorkflowRun>{.executor = &executor}),
        "workflows", "run_json", id);
    if (!parsed) return std::move(parsed).error();
    loaded.run_ = std::move(*parsed);
    loaded.stored_state_ = stored_row_state(revision, row->updated_at());
    loaded.stored_text_size_ = text->size();
    // Empty when the facts don't know this state; `run_digest` then computes it on first use.
    loaded.run_digest_ = loaded.facts_.digest_of_stored(*loaded.stored_state_);
  }
  return loaded;
}

// The release of the highest revision. A workflow without releases is a success that holds an
// empty optional, apart from a failed query or an unreadable document.
ApiResult<std::optional<workflow::Release>> latest_release(base::SqliteConnection& db,
                                                           std::string_view workflow_id) {
  auto query = db.prepare(
      "SELECT release_json,id FROM releases WHERE workflow_id=?1 ORDER BY revision DESC LIMIT 1");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind(1, workflow_id)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal(row.error());
  if (!*row) return std::optional<workflow::Release>();
  // Read before the document's type is checked, so that the answer can name the damaged row.
  const std::string id = query->column_text(1);
  if (query->column_type(0) != base::SqliteType::text) {
    return unreadable("releases", "release_json", id);
  }
  auto release = parsed_or_internal(workflow::parse_release(query->column_text(0)), "releases",
                                    "release_json", id);
  if (!release) return std::move(release).error();
  return std::optional<workflow::Release>(std::move(*release));
}

// Picks the row by the same order as `latest_release` but leaves the document unread, which makes
// it a cheap test of whether a known text is still the newest.
ApiResult<std::optional<std::string>> newest_release_id(base::SqliteConnection& db,
                                                        std::string_view workflow_id) {
  auto query =
      db.prepare("SELECT id FROM releases WHERE workflow_id=?1 ORDER BY revision DESC LIMIT 1");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind(1, workflow_id)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal(row.error());
  if (!*row) return std::optional<std::string>();
  auto id = query->text_at(0);
  if (!id) return ApiError::internal(id.error());
  return std::optional<std::string>(std::move(*id));
}

// The newest release written with its keys in byte order, from the facts when they hold it. A null
// pointer means the workflow has no release.
ApiResult<SharedString> latest_release_value_text(base::SqliteConnection& db,
                                                  std::string_view workflow_id,
                                                  WorkflowFacts& facts) {
  // The id comes first: a release never changes, so a text known for its id is its text.
  auto newest = newest_release_id(db, workflow_id);
  if (!newest) return std::move(newest).error();
  if (!*newest) return SharedString();
  const std::string& release_id = **newest;
  if (SharedString known = facts.release_text(release_id)) return known;
  auto release = latest_release(db, workflow_id);
  if (!release) return std::move(release).error();
  // The id and the document come from two queries. If they disagree, the call fails instead of
  // remembering one release's text under another's id.
  if (!*release || (*release)->id != release_id) return ApiError::internal();
  auto text = std::make_shared<const std::string>(model::to_value_compact(**release));
  facts.remember_release_text(release_id, text);
  return SharedString(std::move(text));
}

namespace {

// Whether the row of `id` exists; `sql` is the EXISTS query of its table.
base::Result<bool> row_exists(base::SqliteConnection& db, const char* sql, std::string_view id) {
  TP_TRY_ASSIGN(base::SqliteStatement query, db.prepare(sql));
  TP_TRY_STATUS(query.bind(1, id));
  TP_TRY_ASSIGN(const bool row, query.step());
  // EXISTS yields one row holding 0 or 1 whether or not the id is found, so no row at all is an
  // error and not a "no".
  if (!row) return base::Error("EXISTS gave no row", base::ErrorKind::internal);
  return query.column_int64(0) != 0;
}

}  // namespace

base::Result<bool> release_exists(base::SqliteConnection& db, std::string_view release_id) {
  return row_exists(db, "SELECT EXISTS(SELECT 1 FROM releases WHERE id=?1)", release_id);
}

base::Result<bool> workflow_exists(base::SqliteConnection& db, std::string_view workflow_id) {
  return row_exists(db, "SELECT EXISTS(SELECT 1 FROM workflows WHERE id=?1)", workflow_id);
}

}  // namespace tallyport::server
