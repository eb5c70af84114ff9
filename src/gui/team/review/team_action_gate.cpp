/*
 * Decides whether a team action may be taken now, names the first reason against it, and builds
 * the request for a decision on the selected indicators. Checks are layered: the general gate on
 * connection, role and workflow, then the selection, then the reason that Keep may need. Facts
 * about the selection are counted once and held in the state, keyed by the index serial, the
 * serial of the checked rows and the focused id, so that drawing each frame need not walk the
 * selection again. Edits to the checked rows can be folded into the held counts instead of causing
 * a recount.
 */
#include "gui/team/review/team_action_gate.h"

#include <algorithm>

#include "base/text.h"
#include "gui/team/team_dispatch.h"

namespace tallyport::gui {

using base::json::Value;

// The switch has no default, so a compiler can warn when a new enumerator lacks a text; a value
// outside the enumeration yields an empty view.
std::string_view blocked_action_text(TeamActionBlock block) {
  switch (block) {
    case TeamActionBlock::not_connected:
      return "Connect to the team before making changes.";
    case TeamActionBlock::review_role_required:
      return "This account can read the review. A Reviewer, Publisher or Administrator can change "
             "indicators and submit a release.";
    case TeamActionBlock::publisher_role_required:
      return "A Publisher or Administrator must approve publication. Reviewers can submit the "
             "reviewed candidate for approval.";
    case TeamActionBlock::request_running:
      return "The current team request is still running. Wait for it to finish before sending "
             "another change.";
    case TeamActionBlock::revision_conflict:
      return "This workflow has a newer revision. Use Reload revision, inspect the changes, then "
             "submit again. Your current draft is kept.";
    case TeamActionBlock::no_snapshot:
      return "Import and prepare a complete source snapshot first.";
    case TeamActionBlock::analysis_stale:
      return "The configuration or analysis changed. Import a fresh complete snapshot before "
             "reviewing or publishing.";
    case TeamActionBlock::nothing_selected:
      return "Select an indicator row or tick its checkbox. Use Select visible for a batch "
             "decision.";
    case TeamActionBlock::too_many_selected:
      return "Select no more than 50,000 indicators for one action.";
    case TeamActionBlock::selection_missing:
      return "Some selected indicators are no longer in this review. Reload the review and select "
             "current indicators.";
    case TeamActionBlock::keep_needs_reason:
      return "Keep requires a reason for this selection. Enter it in Reason for decision; Exclude "
             "and Mark pending remain available.";
    case TeamActionBlock::reason_too_long:
      return "Shorten the decision reason to at most 8,000 UTF-8 bytes before saving it.";
    case TeamActionBlock::already_published:
      return "This exact candidate is already published. Open Feeds & releases, or import the "
             "next complete snapshot.";
    case TeamActionBlock::awaiting_approval:
      return "This candidate is already awaiting approval. A Publisher or Administrator can "
             "approve and publish it.";
    case TeamActionBlock::no_candidate:
      return "The server has not supplied a publication candidate. Reload the review before "
             "continuing.";
    case TeamActionBlock::checks_not_passed:
      return "Resolve the publication checks listed above before continuing.";
    case TeamActionBlock::confirmation_missing:
      return "Confirm that you reviewed this candidate using the checkbox above the publication "
             "action.";
  }
  return {};
}

// The order of the checks picks the message when several apply: a Reviewer who tries to publish
// during a running request is told about the role, not about the wait. The signed-in check
// precedes the reading of the user, whose role means nothing without a session.
std::optional<TeamActionBlock> team_action_gate(const TeamState& state, TeamActionClass action,
                                                bool idle) {
  if (!state.signed_in()) return TeamActionBlock::not_connected;
  const server::api::TeamMember& user = identity_user(state);
  const bool publisher_class =
      action == TeamActionClass::publish || action == TeamActionClass::reject_publication;
  if (publisher_class) {
    if (!user.role_at_least(server::api::TeamRole::publisher)) {
      return TeamActionBlock::publisher_role_required;
    }
  } else if (!user.role_at_least(server::api::TeamRole::reviewer)) {
    return TeamActionBlock::review_role_required;
  }
  if (!idle) return TeamActionBlock::request_running;
  if (state.workflow.revision_conflict) return TeamActionBlock::revision_conflict;
  // An import supplies the snapshot that the checks below ask for, so requiring one here would
  // block the first import and the way out of a stale analysis. Rejecting a publication skips them
  // too.
  if (action == TeamActionClass::import_snapshot || action == TeamActionClass::reject_publication) {
    return std::nullopt;
  }
  if (!state.workflow.detail.has_run) return TeamActionBlock::no_snapshot;
  if (state.workflow.detail.stale()) return TeamActionBlock::analysis_stale;
  return std::nullopt;
}

namespace {

// Checked rows win over the focused row. The result refers either to the set inside the state or
// to focused_only, so the caller must pass an empty set, keep it alive as long as the result, and
// not change the checks while reading.
const IdSet& selection_of(const TeamState& state, IdSet& focused_only) {
  if (!state.review.checked_ids.empty()) return state.review.checked_ids.ids();
  if (!state.review.focused_id.empty()) focused_only.insert(state.review.focused_id);
  return focused_only;
}

// The position of a selected id in the current detail, if it is there.
std::optional<std::size_t> selection_position(const DetailRowIndex& index, const std::string& id) {
  auto row = index.rows.find(id);
  // Callers use the position for warned, decided and authors as well, so those columns must be as
  // long as pending. A row past the end is treated as missing.
  if (row == index.rows.end() || row->second >= index.pending.size()) return std::nullopt;
  return row->second;
}

bool needs_reason(const TeamState& state, std::size_t warned) {
  return state.workflow.detail.keep_needs_reason(warned > 0);
}

std::string_view own_user_id(const TeamState& state) { return identity_user(state).id; }

// Whether this member may not verify the decision of the selected `id`.
bool unverifiable(const TeamState& state, const std::string& id, std::string_view own_id) {
  const DetailRowIndex& index = state.review.index;
  const std::optional<std::size_t> position = selection_position(index, id);
  // A decision can be verified only if the row is present, decided, and has a known author other
  // than this member. With own id "u1", a row decided by "u2" passes, while one by "u1" or without
  // an author does not.
  return !position || index.decided[*position] == 0 || index.authors[*position].empty() ||
         (!own_id.empty() && index.authors[*position] == own_id);
}

}  // namespace

// Returns the held facts while all three keys match, else recounts the whole selection. The
// reference points into the state and its content is overwritten by the next recount or followed
// edit. A recount leaves the unverifiable count unset until current_selection_blocks_verification
// asks for it.
const SelectionFacts& current_selection_facts(const TeamState& state) {
  const DetailRowIndex& index = state.review.index;
  const std::optional<SelectionFacts>& held = state.review.selection_facts;
  if (held && held->index_serial == index.serial &&
      held->checked_serial == state.review.checked_ids.serial() &&
      held->focused_id == state.review.focused_id) {
    return *held;
  }
  SelectionFacts facts;
  facts.index_serial = index.serial;
  facts.checked_serial = state.review.checked_ids.serial();
  facts.focused_id = state.review.focused_id;
  IdSet focused_only;
  for (const std::string& id : selection_of(state, focused_only)) {
    const std::optional<std::size_t> position = selection_position(index, id);
    if (!position) {
      // A missing id has no row to read a warning from, so it is counted here and never as warned.
      ++facts.missing;
    } else if (index.warned[*position] != 0) {
      ++facts.warned;
    }
  }
  facts.all_present = facts.missing == 0;
  facts.keep_needs_reason = needs_reason(state, facts.warned);
  state.review.selection_facts = std::move(facts);
  return *state.review.selection_facts;
}

// Keeps a single tick in a large selection from costing a full recount: with 3 rows warned,
// ticking another warned row makes it 4 and unticking it makes it 3 again. If the held facts
// cannot serve as the base, nothing is changed and current_selection_facts recounts when next
// asked.
void follow_selection_edits(const TeamState& state) {
  std::optional<SelectionFacts>& held = state.review.selection_facts;
  const SelectionSet& checked = state.review.checked_ids;
  // Only facts of the checked rows as marked, followed to checked rows again, one edit at a time.
  if (!held || held->index_serial != state.review.index.serial ||
      held->checked_serial != checked.marked_serial() || checked.replaced_since_mark() ||
      checked.empty() || checked.marked_size() == 0) {
    return;
  }
  const DetailRowIndex& index = state.review.index;
  const std::string_view own_id = own_user_id(state);
  SelectionFacts& facts = *held;
  for (const SelectionSet::Edit& edit : checked.edits_since_mark()) {
    const std::optional<std::size_t> position = selection_position(index, edit.id);
    const bool missing = !position;
    const bool warned = position && index.warned[*position] != 0;
    // Followed only if the count exists already; otherwise it stays unset and is made in full on
    // demand.
    const bool blocks = facts.unverifiable && unverifiable(state, edit.id, own_id);
    if (edit.inserted) {
      facts.missing += missing ? 1 : 0;
      facts.warned += warned ? 1 : 0;
      if (blocks) ++*facts.unverifiable;
    } else {
      // Subtraction relies on each removed id having been counted before, so the edits must hold
      // real removals only.
      facts.missing -= missing ? 1 : 0;
      facts.warned -= warned ? 1 : 0;
      if (blocks) --*facts.unverifiable;
    }
  }
  // Taking over the current keys makes the next current_selection_facts call accept these counts.
  // The focus can be copied freely, since it has no effect on the counts while rows are checked.
  facts.checked_serial = checked.serial();
  facts.focused_id = state.review.focused_id;
  facts.all_present = facts.missing == 0;
  facts.keep_needs_reason = needs_reason(state, facts.warned);
}

// Counts on first use and keeps the number with the facts, where 0 is a result and differs from
// not yet counted. An empty selection gives false; it is check_selection_action that reports
// nothing_selected.
bool current_selection_blocks_verification(const TeamState& state) {
  const SelectionFacts& facts = current_selection_facts(state);
  if (facts.unverifiable) return *facts.unverifiable != 0;
  const std::string_view own_id = own_user_id(state);
  IdSet focused_only;
  std::size_t count = 0;
  for (const std::string& id : selection_of(state, focused_only)) {
    if (unverifiable(state, id, own_id)) ++count;
  }
  // The facts are certain to be present here, because current_selection_facts above either found
  // or stored them.
  state.review.selection_facts->unverifiable = count;
  return count != 0;
}

std::optional<TeamActionBlock> check_selection_action(const TeamState& state, bool idle) {
  if (auto block = team_action_gate(state, TeamActionClass::decide_selection, idle)) return block;
  // The selection is read where it lives; a copy of 50,000 ids a frame is not needed.
  const bool checked = !state.review.checked_ids.empty();
  const std::size_t count = checked                           ? state.review.checked_ids.size()
                            : state.review.focused_id.empty() ? 0
                                                              : 1;
  if (count == 0) return TeamActionBlock::nothing_selected;
  // Tested before the facts are asked for, so a selection over the cap is refused without being
  // walked.
  if (count > kMaxSelectedIndicators) return TeamActionBlock::too_many_selected;
  if (!current_selection_facts(state).all_present) return TeamActionBlock::selection_missing;
  // Measured in bytes and before trimming, so characters beyond ASCII and surrounding blanks count
  // towards the limit.
  if (state.review.decision_reason.size() > kMaxTeamNoteBytes)
    return TeamActionBlock::reason_too_long;
  return std::nullopt;
}

// Adds the rule for Keep to the checks shared by all decisions. A reason of blanks only counts as
// none. The facts were just brought up to date by the first check, so reading them again costs no
// recount.
std::optional<TeamActionBlock> check_decision_action(const TeamState& state, bool idle) {
  if (auto block = check_selection_action(state, idle)) return block;
  if (base::trim(state.review.decision_reason).empty() &&
      current_selection_facts(state).keep_needs_reason) {
    return TeamActionBlock::keep_needs_reason;
  }
  return std::nullopt;
}

// Answers the Keep question for any given selection straight from the indicators, without the row
// index or the held facts. Rows without an id cannot be selected and are passed over; the search
// ends at the first warned match.
bool review_requirements(const WorkflowState& workflow, const IdSet& selection) {
  const std::vector<server::api::ReviewIndicator>& indicators = workflow.run_review.indicators;
  const bool warned = std::any_of(indicators.begin(), indicators.end(), [&](const auto& indicator) {
    return indicator.has_id && indicator.warned && selection.count(indicator.id) != 0;
  });
  return workflow.detail.keep_needs_reason(warned);
}

// Builds the request without checking anything, so the matching check has to pass first: with
// nothing selected the id list would simply be empty. The ids are copied because the request must
// own them after the selection changes.
TeamRequest decision_action(const TeamState& state, DecisionControl control) {
  const std::int64_t revision = state.workflow.detail.revision_or_zero();
  // An ordered set already holds its ids in ascending byte order.
  IdSet focused_only;
  const IdSet& selection = selection_of(state, focused_only);
  std::vector<std::string> ids(selection.begin(), selection.end());
  std::string reason(base::trim(state.review.decision_reason));
  // Renewal is a request type of its own with no decision state, so it returns before the mapping
  // below.
  if (control == DecisionControl::renew_validity) {
    server::api::RenewRequest renew;
    renew.expected_revision = revision;
    renew.ids = std::move(ids);
    renew.reason = std::move(reason);
    return RenewIndicators{state.workflow.id, std::move(renew)};
  }
  server::api::DecisionRequest decide;
  decide.expected_revision = revision;
  decide.ids = std::move(ids);
  // With renewal gone, any control other than keep or exclude becomes needs_review.
  decide.state = control == DecisionControl::keep      ? model::DecisionState::keep
                 : control == DecisionControl::exclude ? model::DecisionState::exclude
                                                       : model::DecisionState::needs_review;
  decide.reason = std::move(reason);
  return DecideIndicators{state.workflow.id, std::move(decide)};
}

}  // namespace tallyport::gui
