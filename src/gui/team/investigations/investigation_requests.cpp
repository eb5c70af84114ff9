/*
 * Builds the calls that list, save, open and trace shared investigations, and folds their answers
 * into TeamState. Each request struct splits the work: call() gives the method, the path and, for
 * a save, a body, while apply() takes the answer and writes state.investigations or the status
 * text. Lists, saves and sightings go through the shared read_team_answer helpers; an opened
 * review has its own reader and is validated before the workbench can take it. An answer that
 * cannot be read leaves the stored investigations as they were.
 */
#include "gui/team/investigations/investigation_requests.h"

#include <fmt/format.h>

#include <utility>

#include "gui/team/collaboration/live_records.h"
#include "gui/team/http/team_http.h"
#include "gui/team/team_dispatch.h"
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
  if (!saved || saved->id.empty() || !saved->revision) return;
  const std::int64_t revision = *saved->revision;
  // The pending id is taken out whether or not it matches, so one save can bind at most once. With
  // "r1" pending, an answer for "r1" at revision 4 binds this server, "r1" and 4; an answer for
  // "r2" leaves the binding alone.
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

namespace {

// A shared investigation as GET /api/investigations/{id} answers it.
struct OpenedInvestigation {
  model::Review review;
  std::int64_t revision = 0;
};

// None unless `review` reads as a review and `revision` is a positive integer.
std::optional<OpenedInvestigation> read_opened_investigation(Value&& answer) {
  if (!answer.is_object()) return std::nullopt;
  Value::Object& members = answer.as_object();
  const auto review = members.find("review");
  const auto revision = members.find("revision");
  const std::optional<std::int64_t> number =
      json_integer(revision != members.end() ? &revision->second : nullptr);
  // bound_revision() uses 0 for a review without a binding, so a loaded revision has to start at
  // 1. The test also comes before review->second is used below, which needs the member to exist.
  if (review == members.end() || !number || *number < 1) return std::nullopt;
  OpenedInvestigation opened;
  opened.revision = *number;
  if (!model::JsonCodec<model::Review>::read_value(std::move(review->second), opened.review)) {
    return std::nullopt;
  }
  return opened;
}

}  // namespace

void OpenInvestigation::apply(TeamState& state, TeamAnswer answer) const {
  std::optional<OpenedInvestigation> opened = read_opened_investigation(std::move(answer.value));
  if (!opened) {
    state.status_text = "Invalid shared review response.";
    return;
  }
  // The validator is dereferenced just below, so a missing one has to stop here rather than let
  // the review through unchecked.
  if (state.services.validation == nullptr) {
    state.status_text = "Invalid shared review: the desktop cannot check reviews.";
    return;
  }
  if (auto valid = model::validate_review(opened->review, true, *state.services.validation);
      !valid) {
    state.status_text = fmt::format("Invalid shared review: {}", valid.error().to_string());
    return;
  }
  // Both fields change together, after the last check, so the revision belongs to the review
  // beside it.
  state.investigations.loaded = std::move(opened->review);
  state.investigations.loaded_revision = opened->revision;
}

TeamCall LoadInvestigationHistory::call() const {
  return {"GET", "/api/investigation-history/" + encode_path_id(indicator_id)};
}

void LoadInvestigationHistory::apply(TeamState& state, TeamAnswer answer) const {
  if (auto history = read_team_answer_array<server::api::InvestigationSighting>(
          state, std::move(answer.value))) {
    state.investigations.history = std::move(*history);
  }
}

}  // namespace tallyport::gui
