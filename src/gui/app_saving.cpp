// Deciding and saving the current review.

#include <fmt/format.h>

#include "gui/app.h"
#include "service/case_store.h"
#include "service/profile_store.h"
#include "service/review_file_save.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace tallyport::gui {

namespace {

// The verb that ends the notice in apply_decision. needs_review breaks out to the final return, so
// a value outside the named states also gets a phrase. With no default case, a compiler that
// checks switches can report a newly added state.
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

}  // namespace

// Every check runs before the review is touched, so a refused call leaves decisions, counts and
// the unsaved flag as they were.
void App::apply_decision(model::DecisionState state) {
  if (viewed_snapshot_) {
    set_error(
        "Published snapshots are read-only. Open a working review from History to change "
        "decisions.");
    return;
  }
  // Checked rows take precedence: with three checked and a fourth focused, only the three are
  // decided. The focused row serves only when nothing is checked.
  std::vector<std::string> targets(checked_.begin(), checked_.end());
  if (targets.empty() && focused_) targets.push_back(*focused_);
  if (targets.empty()) {
    set_error("Select at least one indicator.");
    return;
  }
  if (!idle() || !review_) return;
  std::vector<std::size_t> positions;
  positions.reserve(targets.size());
  for (const std::string& id : targets) {
    auto found = index_.positions.find(id);
    if (found == index_.positions.end()) {
      set_error("The selection is no longer in this review.");
      return;
    }
    positions.push_back(found->second);
  }
  std::vector<model::DecisionState> previous;
  previous.reserve(positions.size());
  // The index maps ids to positions, so each position is tested against the indicator actually
  // stored there; the bounds test must come first. The old states are collected here because
  // decide_indicators is about to replace them.
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] >= review_->indicators.size() ||
        review_->indicators[positions[i]].id != targets[i]) {
      set_error("The review index is stale; reopen the review.");
      return;
    }
    previous.push_back(review_->indicators[positions[i]].decision.state);
  }
  if (base::Status decided =
          service::decide_indicators(*review_, positions, state, reason_text_, *clock_);
      !decided) {
    set_error_from(decided.error());
    return;
  }
  // Moves the counts one indicator at a time. If two pending indicators and one kept are all set
  // to keep, two recounts run and the third is skipped.
  for (model::DecisionState before : previous) {
    if (before != state) index_.recount(before, state);
  }
  unsaved_ = true;
  // A decision can change which rows are shown, or their order, only through a filter, a search or
  // a sort by decision. Otherwise the counter stays put.
  if (decision_filter_ || !search_text_.empty() || rows_.sort_column() == SortColumn::decision)
    ++change_counter_;
  set_notice_text(fmt::format("{} indicator{} {}.", targets.size(), targets.size() == 1 ? "" : "s",
                              decision_verb(state)));
}

// Saves into the open case when there is one, a review is loaded and no published snapshot is
// being viewed; otherwise it falls back to a file. True means the review was stored, even if the
// list reload afterwards reports an error.
bool App::save_review() {
  if (open_case_ && !viewed_snapshot_ && review_ && store_) {
    const service::StoreContext services = store_context();
    if (base::Status saved = service::save_review_to_case(*store_, *open_case_, *review_, services);
        !saved) {
      set_error_from(saved.error());
      return false;
    }
    unsaved_ = false;
    set_notice("Review saved to this case.");
    reload_lists();
    return true;
  }
  return save_review_file();
}

// A missing file chooser leaves a notice, a failed save leaves an error, and a cancelled dialog
// returns false silently. The unsaved flag is cleared only once the file has been saved.
bool App::save_review_file() {
  if (!review_ || !store_) return false;
  base::Result<std::optional<std::filesystem::path>> chosen =
      file_dialogs_->save_file(kDefaultReviewFileName, FileFilter{"Tallyport review", "json"});
  if (!chosen) {
    set_notice(kNoFileChooser);
    return false;
  }
  if (!*chosen) return false;
  const std::filesystem::path path = std::move(**chosen);
  base::Result<service::SavedReviewFile> saved =
      service::save_review_file(*store_, *review_, path, binding_, store_context());
  if (!saved) {
    set_error_from(saved.error());
    return false;
  }
  unsaved_ = false;
  set_notice_text(service::saved_review_notice(path, *saved));
  return true;
}

// Both lists are fetched before either member is assigned, so a failure in one keeps the old cases
// and the old profiles together.
void App::reload_lists() {
  if (!store_) return;
  base::Result<std::vector<model::CaseSummary>> listed_cases = service::list_cases(*store_);
  const service::StoreContext services = store_context();
  base::Result<std::vector<model::Profile>> listed_profiles =
      service::list_profiles(*store_, services);
  if (!listed_cases) {
    set_error_from(listed_cases.error());
    return;
  }
  if (!listed_profiles) {
    set_error_from(listed_profiles.error());
    return;
  }
  cases_ = std::move(*listed_cases);
  profiles_ = std::move(*listed_profiles);
}

}  // namespace tallyport::gui
