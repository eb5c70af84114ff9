/*
 * Builds the calls that list, save, open and trace shared investigations, and stores their answers
 * in `state.investigations`. Lists and histories are replaced whole once they have been read. A
 * saved investigation can bind the local one to its team copy, and an opened review is stored only
 * after it has been decoded and validated.
 */
#include "gui/team/investigation_requests.h"

#include <fmt/format.h>

#include <utility>

#include "gui/team/team_dispatch.h"
#include "gui/team/team_http.h"
#include "model/json_codec.h"
#include "model/review.h"
#include "model/validation.h"

namespace tallyport::gui {

using base::json::Value;

TeamCall ListInvestigations::call() const { return {"GET", "/api/investigations"}; }

void ListInvestigations::apply(TeamState& state, TeamAnswer answer) const {
  if (auto list =
          read_team_answer_array<server::api::InvestigationEntry>(state, std::move(answer.value))) {
    state.investigations.list = std::move(*list);
  }
}

TeamCall SaveInvestigation::call() const { return {"POST", "/api/investigations", body}; }

void SaveInvestigation::apply(TeamState& state, TeamAnswer answer) const {
  auto saved = read_team_answer<server::api::InvestigationSaved>(state, std::move(answer.value));
  // An answer without an id or a revision ends here, with the pending share still waiting.
  if (!saved || saved->id.empty() || !saved->revision) return;
  const std::int64_t revision = *saved->revision;
  std::optional<std::string> pending =
      std::exchange(state.investigations.pending_share_id, std::nullopt);
  if (pending && *pending == saved->id) {
    state.investigations.team_binding = TeamBinding{state.session.server_url, saved->id, revision};
  }
  state.status_text = saved->submitted
                          ? fmt::format("Submitted team revision {} for review.", revision)
                          : fmt::format("Team investigation saved at revision {}.", revision);
}

TeamCall OpenInvestigation::call() const {
  return {"GET", "/api/investigations/" + encode_path_id(id)};
}

void OpenInvestigation::apply(TeamState& state, TeamAnswer answer) const {
  const Value& value = answer.value;
  const Value* review_value = json_member(value, "review");
  const std::optional<std::int64_t> revision = json_i64(json_member(value, "revision"));
  model::Review review;
  bool parsed = false;
  if (review_value != nullptr) {
    // Decoding consumes its input, while the answer is only referred to here, so the review is
    // copied first.
    Value copy = *review_value;
    parsed =
        static_cast<bool>(model::JsonCodec<model::Review>::read_value(std::move(copy), review));
  }
  // Revisions count from 1, so 0 is refused just like a missing one.
  if (!parsed || !revision || *revision < 1) {
    state.status_text = "Invalid shared review response.";
    return;
  }
  // A review that cannot be checked is refused, not loaded unchecked.
  if (state.services.validation == nullptr) {
    state.status_text = "Invalid shared review: the desktop cannot check reviews.";
    return;
  }
  if (auto valid = model::validate_review(review, true, *state.services.validation); !valid) {
    state.status_text = fmt::format("Invalid shared review: {}", valid.error().to_string());
    return;
  }
  // Reached only when every check has passed, so a refused answer leaves the review and revision
  // loaded earlier in place.
  state.investigations.loaded = std::move(review);
  state.investigations.loaded_revision = *revision;
}

TeamCall LoadInvestigationHistory::call() const {
  // The id is encoded so that a character such as a slash in it cannot change the path.
  return {"GET", "/api/investigation-history/" + encode_path_id(indicator_id)};
}

void LoadInvestigationHistory::apply(TeamState& state, TeamAnswer answer) const {
  if (auto history = read_team_answer_array<server::api::InvestigationSighting>(
          state, std::move(answer.value))) {
    state.investigations.history = std::move(*history);
  }
}

}  // namespace tallyport::gui
