/*
 * Holds the steps of the team client that touch several sections at once, and the selection set's
 * memory of an earlier state. Ending a session and selecting another workflow share
 * `leave_workflow`, which drops what belongs to the workflow being left; the reset also raises the
 * generation, so replies still under way no longer match. `SelectionSet` compares the present ids
 * with those at its last mark, using either a whole former set or a log of edits. Opening a
 * section requests its data, and the client takes one request at a time.
 */
#include "gui/team/team_state.h"

#include <system_error>

#include "base/text.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/agents/agent_form.h"
#include "gui/team/http/team_requests.h"
#include "server/api/account.h"

namespace tallyport::gui {

std::string_view team_section_label(TeamSection section) {
  switch (section) {
    case TeamSection::investigations:
      return "Investigations";
    case TeamSection::relationships:
      return "Relationships";
    case TeamSection::intelligence:
      return "Intelligence";
    case TeamSection::messages:
      return "Messages";
    case TeamSection::live_activity:
      return "Live activity";
    case TeamSection::people_and_access:
      return "People & access";
    case TeamSection::ai_agents:
      return "AI agents";
    case TeamSection::feeds_and_releases:
      return "Feeds & releases";
    case TeamSection::audit_history:
      return "Audit history";
  }
  // Reached only by a value outside the enumerators, since the switch covers them all.
  return {};
}

bool SelectionSet::same_as_marked() const {
  if (former_) return *former_ == ids_;
  if (edits_.empty()) return true;
  // The same when every edited id is where it was before its first edit.
  std::unordered_set<std::string_view> seen;
  // Only an id's first edit tells its state at the mark: inserted means it was absent then. Insert
  // "a" then erase "a" ends absent, so the sets are the same; insert, erase, insert ends present,
  // so they differ. The views in `seen` stay valid because `edits_` is not changed here.
  for (const Edit& edit : edits_) {
    if (seen.insert(edit.id).second && (ids_.count(edit.id) != 0) == edit.inserted) return false;
  }
  return true;
}

std::size_t SelectionSet::marked_size() const {
  if (former_) return former_->size();
  std::size_t size = ids_.size();
  // Walks the log backwards in effect, which is right only if each logged edit really changed the
  // set. With 5 ids now and the edits insert, insert, erase, the marked size is 5 - 1 - 1 + 1 = 4.
  for (const Edit& edit : edits_) size = edit.inserted ? size - 1 : size + 1;
  return size;
}

bool SelectionSet::marked_has(const std::string& id) const {
  if (former_) return former_->count(id) != 0;
  for (const Edit& edit : edits_) {
    if (edit.id == id) return !edit.inserted;  // its first edit tells what it was
  }
  return ids_.count(id) != 0;
}

IdSet SelectionSet::take_marked() {
  IdSet marked;
  if (former_) {
    marked = std::move(*former_);
  } else {
    // The undo works on a copy, so the present selection stays as it is.
    marked = ids_;
    undo_edits(marked);
  }
  // The present ids become the new mark, so later comparisons no longer refer to the set handed
  // out here.
  mark();
  return marked;
}

void forget_draft_owner(TeamState& state) {
  state.review.draft_owner = DraftOwner{};
  state.review.checked_ids.mark();
}

void clear_review_selection(TeamState& state) {
  // Cleared before `forget_draft_owner` marks the set, so that the mark is taken on an empty
  // selection.
  state.review.checked_ids.clear();
  state.review.focused_id.clear();
  state.review.decision_reason.clear();
  forget_draft_owner(state);
  state.review.selection_drafts.clear();
}

namespace {

// What leaving the open workflow (for another, or with the session) drops alike: its cached
// review, the selection and drafts, the staged snapshots, the publication drafts, the last
// error and the intelligence poll; the Investigations section shows next.
void leave_workflow(TeamState& state) {
  // The fresh index takes the next serial instead of starting over, so a serial remembered from
  // the old index does not match it.
  state.review.index = DetailRowIndex{state.review.index.serial + 1};
  state.review.visible_cache_key.reset();
  state.intel.next_poll.reset();
  state.intel.consent_selected = false;
  state.intel.consent_indicator = false;
  state.review.staged_snapshot.clear();
  clear_review_selection(state);
  state.review.search.clear();
  state.review.pending_only = true;
  state.requests.last_error.reset();
  state.publication.note.clear();
  state.publication.rejection_reason.clear();
  state.publication.rejection_request_id.clear();
  state.current_section = TeamSection::investigations;
}

}  // namespace

std::function<void(std::function<void()>)> thread_starter(
    std::shared_ptr<BackgroundThreads> threads) {
  // The closure shares ownership, so the threads object lives at least as long as the starter.
  return [threads = std::move(threads)](std::function<void()> work) {
    threads->spawn(std::move(work));
  };
}

std::function<void(std::function<void()>)> worker_poster(SerialWorker& worker) {
  return [&worker](std::function<void()> job) {
    // A refused post becomes the exception that `TeamServices::run_request` promises, so callers
    // handle it like a thread that could not start.
    if (!worker.post(std::move(job))) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  };
}

TeamState new_team_state(const std::filesystem::path& data_dir, TeamServices services) {
  TeamState state;
  state.services = std::move(services);
  load_saved_signins(state, data_dir);
  return state;
}

void reset_team_session(TeamState& state, SessionEnd end) {
  // From here on, the reply of a request in flight carries an older generation and is dropped when
  // it arrives.
  state.requests.generation += 1;
  // Needs the server URL and the token, so it must run before the token is cleared below.
  end_live_session(state, state.session.server_url, state.session.access_token);
  // The typed provider key goes with the form; a worker token on screen outlives a reset the
  // user did not ask for, as it cannot be fetched again.
  std::optional<WorkerCredentialNotice> notice = std::move(state.agents.worker_credential_notice);
  close_agent_form(state.agents);
  // Replaces the whole section, which is why the notice was moved out first; it is put back only
  // for a refused session.
  state.agents = AgentsState{};
  if (end == SessionEnd::refused) state.agents.worker_credential_notice = std::move(notice);
  state.agents.agent_catalog_revision.reset();

  state.session.access_token.clear();
  state.session.identity.reset();
  state.members.list.reset();
  state.feeds.releases.reset();
  state.feeds.audit.reset();
  state.workflow.list.reset();
  state.intel.report.reset();
  state.investigations.list.reset();
  state.investigations.history.reset();
  // No detail is held from here on, so nothing of the ended session's workflow stays open.
  hold_workflow_detail(state.workflow, nullptr);
  leave_workflow(state);

  state.investigations.loaded.reset();
  state.investigations.pending_share_id.reset();
  // A one-time credential stays on screen through a reset the user did not ask for: it is
  // shown once and cannot be fetched again.
  if (end == SessionEnd::by_user) state.members.issued_credential.reset();
  state.workflow.setup.reset();
  state.feeds.audit_next_after = 0;
  state.members.new_member_name.clear();
  state.members.selected_member_id.clear();
  state.investigations.history_indicator.clear();

  state.workflow.refresh_list = false;
  state.feeds.audit_all_team = false;
  state.workflow.revision_conflict = false;
  state.workflow.seen_while_busy.reset();
  state.publication.confirmed = false;
  state.review.verification_confirmed = false;
  state.session.remember_signin = false;
  state.members.pending_member_action.reset();
}

void select_workflow(TeamState& state, const std::string& workflow_id) {
  // Set first, because `request_workflow_detail` at the end builds its path from this id.
  state.workflow.id = workflow_id;
  request_graph_refresh(state.collaboration);
  // The old detail and the reports that go with it are dropped before the new detail is requested,
  // so they are not shown under the new id.
  hold_workflow_detail(state.workflow, nullptr);
  state.intel.report.reset();
  state.feeds.releases.reset();
  state.feeds.audit.reset();
  leave_workflow(state);
  request_workflow_detail(state);
}

void open_team_section(TeamState& state, TeamSection section) {
  state.current_section = section;
  state.collaboration.last_sync_started.reset();
  switch (section) {
    case TeamSection::investigations:
    case TeamSection::live_activity:
      break;
    case TeamSection::relationships:
      request_graph_refresh(state.collaboration);
      break;
    case TeamSection::intelligence:
      request_intel(state);
      break;
    case TeamSection::messages:
      // The members request may take the only slot, so the agents are marked for a later reload
      // instead of being requested here.
      if (!state.members.list) request_members(state);
      state.agents.agents_reload_pending = true;
      break;
    case TeamSection::people_and_access:
      request_members(state);
      break;
    case TeamSection::ai_agents:
      // A request made while another is in flight would be dropped, so in that case the flag keeps
      // the reload pending.
      if (state.idle()) {
        state.agents.agents_reload_pending = false;
        request_agents(state);
      } else {
        state.agents.agents_reload_pending = true;
      }
      break;
    case TeamSection::feeds_and_releases:
      request_releases(state);
      break;
    case TeamSection::audit_history:
      request_audit(state, false);
      break;
  }
}

bool team_drafts_clean(const TeamState& state) {
  // Typed text counts only if something is left after trimming, so a reason of two spaces is still
  // clean. A chosen rejection counts by its request id, even before a reason is typed.
  return state.review.staged_snapshot.empty() && !state.workflow.setup.has_value() &&
         base::trim(state.review.decision_reason).empty() &&
         state.review.selection_drafts.empty() && base::trim(state.publication.note).empty() &&
         state.publication.rejection_request_id.empty();
}

std::string role_label(std::string_view role) {
  const auto known = model::from_text<server::api::TeamRole>(role);
  return std::string(known ? server::api::team_role_label(*known) : role);
}

const server::api::TeamMember& identity_user(const TeamState& state) {
  // Static, so that the reference returned while signed out stays valid after the call. While
  // signed in, the reference points into the state and must not be kept past a reset of the
  // identity.
  static const server::api::TeamMember kNone;
  return state.session.identity ? state.session.identity->user : kNone;
}

}  // namespace tallyport::gui
