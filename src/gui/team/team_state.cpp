#include "gui/team/team_state.h"

#include <system_error>

#include "base/text.h"
#include "gui/team/agents/agent_form.h"
#include "gui/team/signins.h"
#include "gui/team/team_requests.h"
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
  return {};
}

bool SelectionSet::same_as_marked() const {
  if (former_) return *former_ == ids_;
  if (edits_.empty()) return true;
  // The same when every edited id is where it was before its first edit.
  std::unordered_set<std::string_view> seen;
  for (const Edit& edit : edits_) {
    if (seen.insert(edit.id).second && (ids_.count(edit.id) != 0) == edit.inserted) return false;
  }
  return true;
}

std::size_t SelectionSet::marked_size() const {
  if (former_) return former_->size();
  std::size_t size = ids_.size();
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
    marked = ids_;
    undo_edits(marked);
  }
  mark();
  return marked;
}

void forget_draft_owner(TeamState& state) {
  state.draft_owner = DraftOwner{};
  state.checked_ids.mark();
}

std::function<void(std::function<void()>)> thread_starter(
    std::shared_ptr<BackgroundThreads> threads) {
  return [threads = std::move(threads)](std::function<void()> work) {
    threads->spawn(std::move(work));
  };
}

std::function<void(std::function<void()>)> worker_poster(SerialWorker& worker) {
  return [&worker](std::function<void()> job) {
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
  state.request_generation += 1;
  end_live_session(state, state.server_url, state.access_token);
  // The typed provider key goes with the form; a worker token on screen outlives a reset the
  // user did not ask for, as it cannot be fetched again.
  std::optional<WorkerCredentialNotice> notice = std::move(state.agents.worker_credential_notice);
  close_agent_form(state.agents);
  state.agents = AgentsState{};
  if (end == SessionEnd::refused) state.agents.worker_credential_notice = std::move(notice);
  state.agent_catalog_revision.reset();

  state.access_token.clear();
  for (base::json::Value* answer :
       {&state.identity_json, &state.shared_list_json, &state.shared_history_json,
        &state.workflows_json, &state.detail_json, &state.intel_json, &state.members_json,
        &state.releases_json, &state.audit_json}) {
    *answer = nullptr;
  }
  state.review_index = DetailRowIndex{state.review_index.serial + 1};
  state.visible_cache_key.reset();

  state.loaded_investigation.reset();
  state.pending_share_id.reset();
  state.last_action_error.reset();
  // A one-time credential stays on screen through a reset the user did not ask for: it is
  // shown once and cannot be fetched again.
  if (end == SessionEnd::by_user) state.issued_credential.reset();
  state.workflow_setup.reset();
  state.intel_next_poll.reset();
  state.audit_next_after = 0;

  state.checked_ids.clear();
  state.focused_id.clear();
  state.decision_reason.clear();
  forget_draft_owner(state);
  state.selection_drafts.clear();
  state.staged_snapshot.clear();
  state.review_search.clear();
  state.publication_note.clear();
  state.rejection_reason.clear();
  state.rejection_request_id.clear();
  state.new_member_name.clear();
  state.selected_member_id.clear();
  state.history_indicator.clear();

  state.refresh_workflows = false;
  state.audit_all_team = false;
  state.intel_consent_selected = false;
  state.intel_consent_indicator = false;
  state.revision_conflict = false;
  state.publication_confirmed = false;
  state.verification_confirmed = false;
  state.remember_signin = false;
  state.pending_only = true;
  state.pending_member_action.reset();
  state.current_section = TeamSection::investigations;
}

void select_workflow(TeamState& state, const std::string& workflow_id) {
  state.current_workflow_id = workflow_id;
  request_graph_refresh(state.collaboration);
  state.detail_json = nullptr;
  state.review_index = DetailRowIndex{state.review_index.serial + 1};
  state.visible_cache_key.reset();
  state.intel_json = nullptr;
  state.releases_json = nullptr;
  state.audit_json = nullptr;
  state.intel_next_poll.reset();
  state.intel_consent_selected = false;
  state.intel_consent_indicator = false;

  state.staged_snapshot.clear();
  state.checked_ids.clear();
  state.focused_id.clear();
  state.decision_reason.clear();
  forget_draft_owner(state);
  state.selection_drafts.clear();
  state.last_action_error.reset();
  state.publication_note.clear();
  state.rejection_reason.clear();
  state.rejection_request_id.clear();
  state.review_search.clear();

  state.pending_only = true;
  state.current_section = TeamSection::investigations;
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
      if (state.members_json.is_null()) request_members(state);
      state.agents.agents_reload_pending = true;
      break;
    case TeamSection::people_and_access:
      request_members(state);
      break;
    case TeamSection::ai_agents:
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
  return state.staged_snapshot.empty() && !state.workflow_setup.has_value() &&
         base::trim(state.decision_reason).empty() && state.selection_drafts.empty() &&
         base::trim(state.publication_note).empty() && state.rejection_request_id.empty();
}

std::string role_label(std::string_view role) {
  if (role == "admin") return "Administrator";
  if (role == "publisher") return "Publisher";
  if (role == "reviewer") return "Reviewer";
  if (role == "viewer") return "Viewer";
  if (role == "feed_reader") return "Feed reader (integration)";
  return std::string(role);
}

bool is_agent_account(std::string_view account_kind) {
  const auto kind = model::from_text<server::api::AccountKind>(account_kind);
  return kind.has_value() && *kind != server::api::AccountKind::human;
}

const base::json::Value* identity_user(const TeamState& state) {
  if (!state.identity_json.is_object()) return nullptr;
  return state.identity_json.find("user");
}

}  // namespace tallyport::gui
