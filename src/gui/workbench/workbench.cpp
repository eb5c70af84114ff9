/*
 * Carries out the workbench's commands on the current review and records the outcome in the shared
 * state that the drawing reads. The commands check their preconditions first, then hand the real
 * work to the service or history code, and change the workbench state only once that has
 * succeeded. The work index maps indicator ids to positions in the review and holds the decision
 * counts, so commands that change decisions also bring those counts up to date. The change counter
 * is part of the row key, and raising it makes the next refresh see different inputs.
 */
#include "gui/workbench/workbench.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "gui/workbench/workbench_texts.h"
#include "history/history_database.h"
#include "history/history_queries.h"
#include "service/review_comparison.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace tallyport::gui {

namespace {

// Ends the notice of apply_decision, as in "3 indicators excluded."; the pending state leaves the
// switch and gets the last wording.
std::string_view decision_verb(model::DecisionState state) {
  switch (state) {
    case model::DecisionState::keep:
      return "kept";
    case model::DecisionState::exclude:
      return "excluded";
    case model::DecisionState::needs_review:
      break;
  }
  return "returned to pending";
}

// The result points into the case's own list, so it is good only while that list is unchanged;
// null when no review has the id.
const model::Review* case_review(const model::Case& open_case, std::string_view id) {
  for (const model::Review& review : open_case.reviews) {
    if (review.id == id) return &review;
  }
  return nullptr;
}

}  // namespace

void Workbench::refresh_visible_rows() {
  if (!work_.review) {
    state_.rows.clear();
    return;
  }
  // The search text is lowered first, so a change of letter case alone gives the same key.
  RowCacheKey key{work_.review->id,          lower_search_text(state_.search_text),
                  state_.type_filter,        state_.decision_filter,
                  state_.rows.sort_column(), state_.rows.sort_descending(),
                  state_.change_counter};
  if (state_.rows.refresh(*work_.review, work_.index, std::move(key), state_.focus())) {
    state_.scroll_request = 0;
  }
}

void Workbench::check_all_visible_rows() {
  // Refreshed first, so that the filters as they stand now decide what gets checked, not those of
  // the last frame.
  refresh_visible_rows();
  if (work_.review)
    check_all_visible(state_.rows.visible(), work_.review->indicators, state_.checked);
}

void Workbench::move_focus(RowStep step) {
  refresh_visible_rows();
  if (!work_.review) return;
  std::optional<FocusMove> move = state_.rows.move_focus(state_.focused, work_.index, step);
  if (!move) return;
  // The move gives a place among the visible rows, and the visible rows hold positions in the
  // review: with visible rows 4, 7 and 9, place 2 is indicator 9.
  focus_indicator(state_.focus(), &work_.review->indicators[state_.rows.visible()[move->position]]);
  if (move->scroll_to) state_.scroll_request = static_cast<int>(*move->scroll_to);
}

// Works in two stages: all targets are resolved and verified before the service is called, so one
// bad id refuses the whole selection with nothing decided. Counts, the unsaved flag and the notice
// follow only after success.
void Workbench::apply_decision(model::DecisionState state) {
  if (work_.viewed_snapshot) {
    shell_.status.set_error(
        "Published snapshots are read-only. Open a working review from History to change "
        "decisions.");
    return;
  }
  // Copied out of the checked set; the focused row counts only when nothing is checked.
  std::vector<std::string> targets(state_.checked.begin(), state_.checked.end());
  if (targets.empty() && state_.focused) targets.push_back(*state_.focused);
  if (targets.empty()) {
    shell_.status.set_error("Select at least one indicator.");
    return;
  }
  if (!work_.idle() || !work_.review) return;
  std::vector<std::size_t> positions;
  positions.reserve(targets.size());
  for (const std::string& id : targets) {
    auto found = work_.index.positions.find(id);
    if (found == work_.index.positions.end()) {
      shell_.status.set_error("The selection is no longer in this review.");
      return;
    }
    positions.push_back(found->second);
  }
  std::vector<model::DecisionState> previous;
  previous.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The id is compared as well as the range, because an index built for another list could give
    // a valid position that belongs to a different indicator.
    if (positions[i] >= work_.review->indicators.size() ||
        work_.review->indicators[positions[i]].id != targets[i]) {
      shell_.status.set_error("The review index is stale; reopen the review.");
      return;
    }
    // Read before the service call overwrites them; the recount below needs the state each
    // indicator came from.
    previous.push_back(work_.review->indicators[positions[i]].decision.state);
  }
  if (base::Status decided = service::decide_indicators(*work_.review, positions, state,
                                                        state_.reason_text, *shell_.clock);
      !decided) {
    shell_.status.set_error_from(decided.error());
    return;
  }
  for (model::DecisionState before : previous) {
    // Keeping three indicators of which one was already kept moves only two counts.
    if (before != state) work_.index.recount(before, state);
  }
  work_.unsaved = true;
  // With no decision filter, search text or decision sort in use, the row key stays as it is and
  // the cached rows remain.
  if (state_.decision_filter || !state_.search_text.empty() ||
      state_.rows.sort_column() == SortColumn::decision) {
    ++state_.change_counter;
  }
  shell_.status.set_notice_text(fmt::format("{} indicator{} {}.", targets.size(),
                                            targets.size() == 1 ? "" : "s", decision_verb(state)));
}

void Workbench::compare_with_baseline() {
  if (!work_.open_case || !work_.review) return;
  const model::Review* baseline = case_review(*work_.open_case, state_.baseline_id);
  if (!baseline) return;
  const service::StoreContext services = shell_.store_context();
  base::Result<model::ReviewDiff> diff =
      service::compare_reviews(*baseline, *work_.review, services);
  if (!diff) {
    shell_.status.set_error_from(diff.error());
    return;
  }
  // Stored only after a successful comparison, so a failure leaves the earlier one in place. The
  // baseline is copied, which keeps the stored result independent of the case's list.
  state_.comparison = std::move(*diff);
  state_.comparison_baseline = *baseline;
  state_.compare_open = true;
}

void Workbench::reuse_baseline_decisions() {
  if (work_.viewed_snapshot) {
    shell_.status.set_error(kSnapshotReuseRefused);
    return;
  }
  if (!work_.open_case || !work_.review) return;
  const model::Review* source = case_review(*work_.open_case, state_.baseline_id);
  if (!source) return;
  // The service decides on a copy and replaces the review only when every decision applied,
  // so a refusal part-way leaves the shown review as it was.
  const service::StoreContext services = shell_.store_context();
  base::Result<model::DecisionReuseResult> reused =
      service::reuse_decisions(*source, *work_.review, services);
  if (!reused) {
    shell_.status.set_error_from(reused.error());
    return;
  }
  if (reused->applied > 0) work_.unsaved = true;
  // The counts are taken afresh from the whole review, since the reuse result is read here for
  // totals and not for the former state of each indicator.
  const model::Review::DecisionCounts counts = work_.review->decision_counts();
  work_.index.kept = counts.keep;
  work_.index.excluded = counts.exclude;
  work_.index.pending = counts.needs_review;
  ++state_.change_counter;
  if (state_.focused) {
    auto found = work_.index.positions.find(*state_.focused);
    if (found != work_.index.positions.end() && found->second < work_.review->indicators.size()) {
      // The reason text is what apply_decision passes on, so it has to follow a reason that the
      // reuse may have replaced on the focused indicator.
      state_.reason_text = work_.review->indicators[found->second].decision.reason;
    }
  }
  shell_.status.set_notice_text(reuse_notice(*reused));
}

void Workbench::find_in_personal_history() {
  if (!work_.store || !work_.review || !state_.focused) return;
  auto found = work_.index.positions.find(*state_.focused);
  if (found == work_.index.positions.end() || found->second >= work_.review->indicators.size()) {
    return;
  }
  const model::Indicator& indicator = work_.review->indicators[found->second];
  // A synchronous read bounded by the sighting limit; the connection closes at the end.
  std::string text = [&] {
    base::Result<base::SqliteConnection> db = history::open_history(work_.store->path());
    if (!db) return personal_history_failure(db.error().message());
    base::Result<history::IndicatorHistory> sightings = history::find_indicator_history(
        *db, indicator.kind, indicator.value, kPersonalHistoryLimit);
    if (!sightings) return personal_history_failure(sightings.error().message());
    return personal_history_text(*sightings);
  }();
  // Stored with the indicator's id, which tells whose history the text is after the focus has
  // moved.
  state_.personal_history = std::make_pair(indicator.id, std::move(text));
}

}  // namespace tallyport::gui
