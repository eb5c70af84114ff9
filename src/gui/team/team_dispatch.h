#pragma once

// The team client's step of every frame: the live tick, the due follow-up requests, and at most
// one finished reply taken from the request channel and applied by its kind. Also the helpers
// that keep the shared review's selection and reason drafts with the selection they belong to.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "gui/frame.h"
#include "gui/team/team_state.h"
#include "model/enums.h"
#include "model/json_record.h"
#include "server/api/team_answers.h"

namespace tallyport::gui {

// The limits of the decision drafts kept for other selections.
inline constexpr std::size_t kMaxSelectionDrafts = 64;
inline constexpr std::size_t kSelectionDraftBytes = 100'001;  // the reasons stay below this
// The ids of the selections the kept drafts belong to, all drafts together: two full selections.
inline constexpr std::size_t kMaxSelectionDraftIds = 100'000;

// Called exactly once per frame by the App, before any view is drawn. A reply whose texts need
// glyphs that the atlas drawn lacks is held (`TeamRequests::held`) and applied in the first
// frame whose atlas has them.
void dispatch_team_response(TeamState& state, Frame& frame);

// Asks for the glyphs of every text of a server answer (member and workflow names, rooms,
// messages, labels, values), as it arrives and so before any view draws it; returns the font
// atlas generation that holds them all (see `want_glyphs`). An answer is applied only once
// that atlas is drawn, so that no frame shows its texts with replacement marks.
std::uint64_t want_answer_glyphs(const base::json::Value& answer);
// The same for a reply: the answer's texts, or the failure's message.
std::uint64_t want_reply_glyphs(const TeamReply& reply);

// Raises the banner "This workflow changed…" (the detail shown is older than the server's)
// and takes back the confirmations given on the detail shown.
void raise_revision_conflict(TeamState& state);
// A revision of the open workflow newer than the detail shown, as the live sync reports it:
// the conflict is raised at once, or, while a request is in flight, once its answer is applied
// and only when that answer did not bring the revision: a member's own write raises nothing.
void note_newer_revision(TeamState& state, std::int64_t revision);

// A failed request's effect: its text on the status line, a refused sign-in ending the session,
// a stale record flagged.
void apply_team_failure(TeamState& state, const TeamFailure& failure);

// Reads an answer into the record its request applies; an answer that does not read as one
// fails the request as an unreadable answer does, and gives none.
template <typename Record>
std::optional<Record> read_team_answer(TeamState& state, base::json::Value&& answer) {
  auto record = model::read_json_value<Record>(std::move(answer));
  if (!record) {
    apply_team_failure(state, unreadable_answer(record.error().to_string()));
    return std::nullopt;
  }
  return std::move(*record);
}

// The same for an answer that is an array of records.
template <typename Record>
std::optional<std::vector<Record>> read_team_answer_array(TeamState& state,
                                                          base::json::Value&& answer) {
  auto records = server::api::read_record_array<Record>(std::move(answer));
  if (!records) {
    apply_team_failure(state, unreadable_answer(records.error().to_string()));
    return std::nullopt;
  }
  return std::move(*records);
}

// Applies one reply as the dispatch does once it has taken it from the channel (the generation
// is checked here too). `now` stamps the next enrichment poll.
void apply_team_reply(TeamState& state, TeamReply reply, Clock::time_point now);

// Rebuilds the review's row index from the run's indicators (after every applied detail).
void build_review_index(TeamState& state);

// Installs a workflow detail.
void apply_workflow_detail(TeamState& state, base::json::Value detail, bool keep_selection);

// The selection every shared-review action applies to: the checked rows, else the focused row,
// else nothing.
IdSet current_selection(const TeamState& state);

// Keeps the typed reason with the selection it was typed for.
void reconcile_review_drafts(TeamState& state);
// After a decide, verify or renew answer.
void clear_applied_selection(TeamState& state);
// "Discard decision drafts".
void clear_decision_drafts(TeamState& state);

}  // namespace tallyport::gui
