#include "gui/team/team_dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/parallel.h"
#include "base/text.h"
#include "gui/fonts.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/publication/publication_step.h"
#include "gui/team/review/team_action_gate.h"
#include "gui/workbench/indicator_rows.h"
#include "model/json_codec.h"
#include "model/review.h"
#include "model/validation.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

constexpr std::string_view kTokenRefused =
    "Access token is no longer valid for this server. Check the server's data directory, or ask "
    "an administrator to reset your existing account. Do not create another member.";
// The server's refusal is the same for a token it never issued and one revoked or reset, so the
// sign-in of a token this desktop never saw accepted says both.
constexpr std::string_view kTokenNotAccepted =
    "This server does not accept the access token: it is not one of this team's tokens, or it was "
    "revoked or reset. Check the token and the server's data directory, or ask an administrator "
    "to reset your existing account. Do not create another member.";

// Whether the token of the session was accepted by this server before: the session signed in
// with it, or a saved sign-in of this server holds it.
bool token_accepted_before(const TeamState& state) {
  if (state.signed_in()) return true;
  const TeamSession& session = state.session;
  return std::any_of(
      session.saved_signins.begin(), session.saved_signins.end(), [&](const Account& account) {
        return account.origin == session.server_url && account.token == session.access_token;
      });
}

std::size_t draft_bytes(const std::map<IdSet, std::string>& drafts) {
  std::size_t total = 0;
  for (const auto& [owner, reason] : drafts) total += reason.size();
  return total;
}

// ASCII text, as most indicator values are, is lower-cased without ICU.
void lower_into(std::string& out, std::string_view text) {
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) {
      out = lower_search_text(text);
      return;
    }
  }
  out.assign(text);
  for (char& c : out) c = base::ascii_lower(c);
}

std::size_t draft_ids(const std::map<IdSet, std::string>& drafts) {
  std::size_t total = 0;
  for (const auto& [owner, reason] : drafts) total += owner.size();
  return total;
}

}  // namespace

void apply_team_failure(TeamState& state, const TeamFailure& failure) {
  std::string text = team_failure_text(failure);
  state.requests.last_error = text;
  if (failure.unauthorized()) {
    const bool accepted_before = token_accepted_before(state);
    reset_team_session(state, SessionEnd::refused);
    state.status_text = std::string(accepted_before ? kTokenRefused : kTokenNotAccepted);
    return;
  }
  if (failure.stale_record()) raise_revision_conflict(state);
  // The server's version check refused an edit begun on an older version of its message: the
  // edit window says so and refuses Save until the newer text is loaded.
  if (failure.code == "message_edit_conflict" && state.collaboration.feed.message_edit) {
    state.collaboration.feed.message_edit->changed_meanwhile = true;
  }
  state.status_text = std::move(text);
}

void raise_revision_conflict(TeamState& state) {
  state.workflow.revision_conflict = true;
  state.publication.confirmed = false;
  state.review.verification_confirmed = false;
}

void note_newer_revision(TeamState& state, std::int64_t revision) {
  if (state.idle()) {
    raise_revision_conflict(state);
    return;
  }
  std::optional<WorkflowState::SeenRevision>& seen = state.workflow.seen_while_busy;
  if (seen && seen->workflow_id == state.workflow.id) {
    seen->revision = std::max(seen->revision, revision);
  } else {
    seen = WorkflowState::SeenRevision{state.workflow.id, revision};
  }
}

namespace {

// After the answer (or the failure) of the request that was in flight.
void settle_seen_revision(TeamState& state) {
  const std::optional<WorkflowState::SeenRevision> seen =
      std::exchange(state.workflow.seen_while_busy, std::nullopt);
  if (!seen || seen->workflow_id != state.workflow.id) return;
  const std::optional<std::int64_t>& shown = state.workflow.detail.revision;
  if (shown && seen->revision > *shown) raise_revision_conflict(state);
}

}  // namespace

void dispatch_team_response(TeamState& state, Frame& frame) {
  sync_live_collaboration(state, frame);
  const Clock::time_point now = frame.now();
  if (state.signed_in()) {
    // What is due now is the client's own doing, not the member's.
    const FollowUpRequests follow_ups(state);
    if (state.idle() && state.workflow.refresh_list) {
      state.workflow.refresh_list = false;
      team_request(state, ListWorkflows{});
    }
    if (state.signed_in() && state.idle() && state.agents.agents_reload_pending) {
      state.agents.agents_reload_pending = false;
      request_agents(state);
    }
    const bool intel_section = state.current_section == TeamSection::investigations ||
                               state.current_section == TeamSection::intelligence;
    if (state.signed_in() && intel_section && state.idle() && state.intel.job_running()) {
      frame.request_repaint_after(std::chrono::milliseconds(600));
      if (!state.intel.next_poll || *state.intel.next_poll <= now) {
        state.intel.next_poll = now + kIntelPollInterval;
        request_intel(state);
      }
    }
  }
  if (state.requests.held) {
    if (state.requests.held->reply.generation == state.requests.generation &&
        !glyphs_drawn(state.requests.held->glyphs)) {
      frame.request_repaint_after(std::chrono::milliseconds(100));
      return;
    }
    TeamReply held = std::move(state.requests.held->reply);
    state.requests.held.reset();
    apply_team_reply(state, std::move(held), now);
    frame.request_repaint_after(std::chrono::milliseconds(0));
    return;
  }
  TeamRequestPoll poll = poll_team_request(state);
  switch (poll.kind) {
    case TeamRequestPoll::Kind::idle:
      return;  // nothing in flight, or the answer of an ended session, dropped
    case TeamRequestPoll::Kind::running:
      frame.request_repaint_after(std::chrono::milliseconds(100));
      return;
    case TeamRequestPoll::Kind::interrupted:
      state.status_text = "Request interrupted. Reload before retrying a change.";
      settle_seen_revision(state);
      return;
    case TeamRequestPoll::Kind::replied:
      break;
  }
  // Its texts are drawn in their own letters from the frame that shows them, or the reply
  // waits for the atlas that has them (built on the font worker meanwhile).
  const std::uint64_t glyphs = want_reply_glyphs(*poll.reply);
  if (!glyphs_drawn(glyphs)) {
    state.requests.held = TeamRequests::Held{std::move(*poll.reply), glyphs};
    frame.request_repaint_after(std::chrono::milliseconds(100));
    return;
  }
  apply_team_reply(state, std::move(*poll.reply), now);
  frame.request_repaint_after(std::chrono::milliseconds(0));
}

void apply_team_reply(TeamState& state, TeamReply reply, Clock::time_point now) {
  if (reply.generation != state.requests.generation) return;
  const bool follow_up = std::exchange(state.requests.in_flight_follow_up, false);
  if (const auto* failure = std::get_if<TeamFailure>(&reply.result)) {
    apply_team_failure(state, *failure);
    settle_seen_revision(state);
    return;
  }
  // A follow-up's answer leaves the notice of the answer that started it.
  if (!follow_up || state.status_text == kWorkingText) state.status_text = std::string(kReadyText);
  TeamAnswer answer{std::move(std::get<Value>(reply.result)), now};
  {
    const FollowUpRequests follow_ups(state);
    // Every request type has its own apply; one without would not compile here.
    std::visit([&](const auto& request) { request.apply(state, std::move(answer)); },
               reply.request);
  }
  settle_seen_revision(state);
}

std::uint64_t want_reply_glyphs(const TeamReply& reply) {
  if (const auto* failure = std::get_if<TeamFailure>(&reply.result)) {
    return want_glyphs(team_failure_text(*failure));
  }
  return want_answer_glyphs(std::get<Value>(reply.result));
}

std::uint64_t want_answer_glyphs(const Value& answer) {
  std::uint64_t generation = 0;
  // Walked with a stack of its own: an answer may nest as deep as the reader allows.
  std::vector<const Value*> pending{&answer};
  while (!pending.empty()) {
    const Value* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      generation = std::max(generation, want_glyphs(value->as_string()));
    } else if (value->is_array()) {
      for (const Value& item : value->as_array()) pending.push_back(&item);
    } else if (value->is_object()) {
      for (const auto& [key, item] : value->as_object()) pending.push_back(&item);
    }
  }
  return generation;
}

void apply_workflow_detail(TeamState& state, Value detail, bool keep_selection) {
  base::Executor* executor =
      state.services.validation != nullptr ? &state.services.validation->executor() : nullptr;
  hold_workflow_detail(state.workflow, std::move(detail), executor);
  const bool same = state.workflow.detail.workflow_id == state.workflow.id;
  state.workflow.id = state.workflow.detail.workflow_id;

  build_review_index(state);
  state.review.visible_cache_key.reset();
  state.workflow.revision_conflict = false;
  state.publication.confirmed = false;
  state.review.verification_confirmed = false;
  state.intel.consent_selected = false;
  state.intel.consent_indicator = false;

  if (keep_selection && same) {
    const DetailRowIndex& index = state.review.index;
    if (std::any_of(state.review.checked_ids.begin(), state.review.checked_ids.end(),
                    [&](const std::string& i) { return !index.has(i); })) {
      state.review.checked_ids.erase_if([&](const std::string& i) { return !index.has(i); });
    }
    if (!state.review.focused_id.empty() && !index.has(state.review.focused_id)) {
      state.review.focused_id.clear();
    }
    reconcile_review_drafts(state);
  } else {
    clear_review_selection(state);
  }
}

void build_review_index(TeamState& state) {
  DetailRowIndex index;
  index.serial = state.review.index.serial + 1;
  const std::vector<server::api::ReviewIndicator>& all = state.workflow.run_review.indicators;
  base::Executor* executor =
      state.services.validation != nullptr ? &state.services.validation->executor() : nullptr;
  index.rows.reserve(all.size());
  index.lowered_values.resize(all.size());
  index.lowered_reasons.resize(all.size());
  index.pending.resize(all.size());
  index.decided.resize(all.size());
  index.warned.resize(all.size());
  index.authors.resize(all.size());
  // What each position holds is worked out on its own, on the executor's threads when there is
  // one, while the first of them keeps the ids' positions.
  constexpr std::size_t kPositionsPerTask = 8192;
  const std::size_t tasks = 1 + (all.size() + kPositionsPerTask - 1) / kPositionsPerTask;
  const auto index_part = [&](std::size_t task) {
    if (task == 0) {
      for (std::size_t at = 0; at < all.size(); ++at) {
        if (all[at].has_id) index.rows.emplace(all[at].id, at);
        index.any_warned = index.any_warned || all[at].warned;
      }
      return;
    }
    const std::size_t end = std::min(all.size(), task * kPositionsPerTask);
    for (std::size_t at = (task - 1) * kPositionsPerTask; at < end; ++at) {
      const server::api::ReviewIndicator& indicator = all[at];
      // Lower-cased once per detail, so that typing in the search box compares cached texts.
      lower_into(index.lowered_values[at], indicator.value);
      lower_into(index.lowered_reasons[at], indicator.reason);
      index.pending[at] = indicator.pending() ? 1 : 0;
      index.decided[at] = indicator.decided() ? 1 : 0;
      index.warned[at] = indicator.warned ? 1 : 0;
      if (indicator.has_id) index.authors[at] = indicator.author;
    }
  };
  if (executor != nullptr) {
    base::destroy_in_parallel(state.review.index.lowered_values, *executor);
    base::destroy_in_parallel(state.review.index.lowered_reasons, *executor);
    base::destroy_in_parallel(state.review.index.authors, *executor);
    base::for_each_index(*executor, tasks, 1, index_part);
  } else {
    for (std::size_t task = 0; task < tasks; ++task) index_part(task);
  }
  state.review.index = std::move(index);
  state.review.visible_cache_key.reset();
  state.review.selection_facts.reset();
}

IdSet current_selection(const TeamState& state) {
  if (!state.review.checked_ids.empty()) return state.review.checked_ids;
  if (!state.review.focused_id.empty()) return IdSet{state.review.focused_id};
  return {};
}

namespace {

// Whether the selection the reason was typed for holds the same ids as the current one.
bool draft_owner_is_current(const TeamState& state) {
  const SelectionSet& checked = state.review.checked_ids;
  if (state.review.draft_owner.checked) {
    if (!checked.empty()) return checked.same_as_marked();
    return !state.review.focused_id.empty() && checked.marked_size() == 1 &&
           checked.marked_has(state.review.focused_id);
  }
  if (!checked.empty()) {
    return checked.size() == 1 && !state.review.draft_owner.focused_id.empty() &&
           *checked.begin() == state.review.draft_owner.focused_id;
  }
  return state.review.draft_owner.focused_id == state.review.focused_id;
}

void mark_draft_owner(TeamState& state) {
  state.review.checked_ids.mark();
  state.review.draft_owner.checked = !state.review.checked_ids.empty();
  state.review.draft_owner.focused_id =
      state.review.draft_owner.checked ? std::string() : state.review.focused_id;
  if (!state.review.draft_owner.checked) state.review.draft_owner.ids.reset();
}

}  // namespace

void reconcile_review_drafts(TeamState& state) {
  // This runs every frame of the review view: an unchanged selection costs a comparison or two.
  SelectionSet& checked = state.review.checked_ids;
  if (!checked.changed_since_mark() &&
      (state.review.draft_owner.checked
           ? !checked.empty()
           : checked.empty() && state.review.draft_owner.focused_id == state.review.focused_id)) {
    return;
  }
  follow_selection_edits(state);
  if (draft_owner_is_current(state)) {
    mark_draft_owner(state);
    return;
  }
  // The ids of the selection as it was are taken only when its reason is kept, and then moved
  // into the draft's key: handed back by the draft it came from, or the former set itself.
  const bool owner_empty =
      !state.review.draft_owner.checked && state.review.draft_owner.focused_id.empty();
  if (!owner_empty && !base::trim(state.review.decision_reason).empty()) {
    IdSet owner;
    if (!state.review.draft_owner.checked) {
      owner.insert(state.review.draft_owner.focused_id);
    } else if (state.review.draft_owner.ids) {
      owner = std::move(*state.review.draft_owner.ids);
    } else {
      owner = checked.take_marked();
    }
    state.review.selection_drafts[std::move(owner)] = std::move(state.review.decision_reason);
  }
  state.review.decision_reason.clear();
  state.review.draft_owner.ids.reset();
  // Bounded by what the drafts hold: their count, their reasons' bytes and the ids of the
  // selections they belong to (each up to 50,000).
  while (!state.review.selection_drafts.empty() &&
         (state.review.selection_drafts.size() > kMaxSelectionDrafts ||
          draft_bytes(state.review.selection_drafts) >= kSelectionDraftBytes ||
          draft_ids(state.review.selection_drafts) > kMaxSelectionDraftIds)) {
    state.review.selection_drafts.erase(state.review.selection_drafts.begin());
  }
  const IdSet focus_only = checked.empty() && !state.review.focused_id.empty()
                               ? IdSet{state.review.focused_id}
                               : IdSet{};
  const IdSet& current = checked.empty() ? focus_only : checked.ids();
  // Only a draft of as many ids can be the current selection's, and it is compared id by id
  // once (a search of the drafts' map would compare a 50,000-id key twice).
  const auto same =
      std::find_if(state.review.selection_drafts.begin(), state.review.selection_drafts.end(),
                   [&](const auto& draft) {
                     return draft.first.size() == current.size() && draft.first == current;
                   });
  if (auto found = same != state.review.selection_drafts.end()
                       ? state.review.selection_drafts.extract(same)
                       : decltype(state.review.selection_drafts)::node_type()) {
    state.review.decision_reason = std::move(found.mapped());
    if (!checked.empty()) state.review.draft_owner.ids = std::move(found.key());
  }
  mark_draft_owner(state);
  state.review.verification_confirmed = false;
}

void clear_applied_selection(TeamState& state) {
  if (!state.review.checked_ids.empty()) {
    state.review.selection_drafts.erase(state.review.checked_ids.ids());
  } else if (!state.review.focused_id.empty()) {
    state.review.selection_drafts.erase(IdSet{state.review.focused_id});
  }
  state.review.decision_reason.clear();
  state.review.checked_ids.clear();
  state.review.focused_id.clear();
  forget_draft_owner(state);
  state.intel.consent_selected = false;
  state.intel.consent_indicator = false;
}

void clear_decision_drafts(TeamState& state) {
  state.review.decision_reason.clear();
  forget_draft_owner(state);
  state.review.selection_drafts.clear();
}

}  // namespace tallyport::gui
