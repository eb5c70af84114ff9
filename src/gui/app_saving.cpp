// Deciding and saving the current review.

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "base/digest.h"
#include "gui/app.h"
#include "history/history_database.h"
#include "history/history_index.h"
#include "service/case_store.h"
#include "service/document_files.h"
#include "service/profile_store.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace tallyport::gui {

namespace {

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

base::Result<std::string> read_back(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error(fmt::format("Could not read {} back", path.string()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return base::Error(fmt::format("Could not read {} back", path.string()));
  return std::move(bytes).str();
}

// Writes the sidecar of a bound review, or removes a stale one.
base::Status save_sidecar(const std::filesystem::path& review_path,
                          const std::optional<ReviewBinding>& binding) {
  const std::filesystem::path sidecar = service::team_binding_path(review_path);
  if (!binding) {
    std::error_code failure;
    std::filesystem::remove(sidecar, failure);
    if (failure) {
      return base::Error(
          fmt::format("Could not remove {}: {}", sidecar.string(), failure.message()));
    }
    return {};
  }
  TP_TRY_ASSIGN(std::string bytes, read_back(review_path));
  return service::write_team_binding_document(
      sidecar, service::TeamBinding{base::sha256_hex(bytes), binding->server, binding->review_id,
                                    binding->revision});
}

}  // namespace

void App::apply_decision(model::DecisionState state) {
  if (viewed_snapshot_) {
    set_error(
        "Published snapshots are read-only. Open a working review from History to change "
        "decisions.");
    return;
  }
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
  for (model::DecisionState before : previous) {
    if (before != state) index_.recount(before, state);
  }
  unsaved_ = true;
  if (decision_filter_ || !search_text_.empty() || rows_.sort_column() == SortColumn::decision)
    ++change_counter_;
  set_notice_text(fmt::format("{} indicator{} {}.", targets.size(), targets.size() == 1 ? "" : "s",
                              decision_verb(state)));
}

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
  if (base::Status stored = service::store_review_file(*review_, path, *validation_); !stored) {
    set_error_from(stored.error());
    return false;
  }
  unsaved_ = false;

  std::optional<ReviewBinding> binding;
  if (binding_ && binding_->review_id == review_->id) binding = binding_;
  base::Status sidecar = save_sidecar(path, binding);

  base::Status indexed = [&]() -> base::Status {
    TP_TRY_ASSIGN(base::SqliteConnection history, history::open_history(store_->path()));
    TP_TRY_STATUS(history::record_review_history(history, *review_, path, std::nullopt,
                                                 *validation_, *clock_));
    return {};
  }();
  if (indexed) {
    set_notice_text(fmt::format("Review saved and indexed at {}", path.string()));
  } else {
    set_notice_text(fmt::format("Review saved to {}; history indexing failed: {}", path.string(),
                                indexed.error().to_string()));
  }
  if (!sidecar) {
    set_notice_text(fmt::format("Review saved; team binding could not be saved: {}",
                                sidecar.error().to_string()));
  }
  return true;
}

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
