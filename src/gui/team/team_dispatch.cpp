#include "gui/team/team_dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/publication_step.h"
#include "gui/team/signins.h"
#include "gui/team/team_action_gate.h"
#include "gui/team/team_requests.h"
#include "gui/workbench/indicator_rows.h"
#include "model/json_codec.h"
#include "model/review.h"
#include "model/validation.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

constexpr std::chrono::seconds kIntelPollInterval{2};

constexpr std::string_view kTokenRefused =
    "Access token is no longer valid for this server. Check the server's data directory, or ask "
    "an administrator to reset your existing account. Do not create another member.";

bool is_workflow_change(std::string_view kind) {
  for (std::string_view k : {"detail", "create", "prepare", "decide", "verify", "renew", "publish",
                             "request_submit", "request_approve", "request_reject"}) {
    if (kind == k) return true;
  }
  return false;
}

bool keeps_selection(std::string_view kind) { return kind != "create" && kind != "prepare"; }

std::size_t draft_bytes(const std::map<IdSet, std::string>& drafts) {
  std::size_t total = 0;
  for (const auto& [owner, reason] : drafts) total += reason.size();
  return total;
}

std::string_view dispatch_text(const Value& value, std::string_view key) {
  const Value* found = value.is_object() ? value.find(key) : nullptr;
  return found != nullptr && found->is_string() ? std::string_view(found->as_string())
                                                : std::string_view();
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

// A saved sign-in of the current server for the answer's user, if any.
std::optional<std::size_t> saved_member_signin(const TeamState& state, const Value& value) {
  const Value* user = json_member(value, "user");
  const std::string user_id = user != nullptr ? json_text(*user, "id") : std::string();
  return find_saved_signin(state.saved_signins, state.server_url, user_id);
}

void show_issued_credential(TeamState& state, const Value& value) {
  const Value* user = json_member(value, "user");
  static const Value kNone;
  state.issued_credential = account_from_identity(state.server_url, user ? *user : kNone,
                                                  json_text(value, "token"), false);
  state.new_member_name.clear();
  state.pending_member_action.reset();
  request_members(state);
}

void after_member_change(TeamState& state) {
  state.pending_member_action.reset();
  state.selected_member_id.clear();
  request_members(state);
}

void apply_login(TeamState& state, const Value& value) {
  const Value* user = json_member(value, "user");
  static const Value kNone;
  const Value& record = user != nullptr ? *user : kNone;
  const std::string role = json_text(record, "role");
  const std::string kind = json_text(record, "kind");
  if (role == "feed_reader") {
    reset_team_session(state, SessionEnd::refused);
    state.status_text =
        "This is a feed-only credential. Use a team member's token to sign in to the workbench.";
    return;
  }
  if (kind == "external_agent" || kind == "managed_agent") {
    reset_team_session(state, SessionEnd::refused);
    state.status_text =
        "This credential belongs to an AI agent. Connect its worker through the agent job API; "
        "use a personal team credential for this workbench.";
    return;
  }
  state.identity_json = value;
  record_signin(state, record);
  team_request(state, "list_open", "GET", "/api/workflows");
}

void apply_list_open(TeamState& state, const Value& value) {
  state.workflows_json = value;
  const Value* workflows = json_member(value, "workflows");
  const Value* chosen = nullptr;
  if (workflows != nullptr && workflows->is_array() && !workflows->as_array().empty()) {
    chosen = find_record_by_id(*workflows, state.current_workflow_id);
    if (chosen == nullptr || state.current_workflow_id.empty()) {
      chosen = &workflows->as_array().front();
    }
  }
  if (chosen == nullptr) {
    state.current_workflow_id.clear();
    state.detail_json = nullptr;
    state.review_index = DetailRowIndex{state.review_index.serial + 1};
    return;
  }
  state.current_workflow_id = record_id(*chosen);
  request_workflow_detail(state);
}

void apply_audit(TeamState& state, const Value& value, bool more) {
  const std::optional<std::int64_t> next = json_i64(json_member(value, "next_after"));
  if (!more) {
    state.audit_next_after = next.value_or(0);
    state.audit_json = value;
    return;
  }
  if (next) state.audit_next_after = *next;
  const Value* events = json_member(value, "events");
  bool has_more = false;
  if (const Value* flag = json_member(value, "has_more"); flag != nullptr && flag->is_bool()) {
    has_more = flag->as_bool();
  } else {
    has_more = events != nullptr && events->is_array() && events->as_array().size() == 100;
  }
  if (!state.audit_json.is_object()) return;
  state.audit_json.set("has_more", has_more);
  Value* held = &state.audit_json["events"];
  if (held->is_array() && events != nullptr && events->is_array()) {
    for (const Value& event : events->as_array()) held->push_back(event);
  }
}

void apply_shared_save(TeamState& state, const Value& value) {
  const Value* id = json_member(value, "id");
  const std::optional<std::int64_t> revision = json_i64(json_member(value, "revision"));
  if (id == nullptr || !id->is_string() || !revision) return;
  std::optional<std::string> pending = std::exchange(state.pending_share_id, std::nullopt);
  if (pending && *pending == id->as_string()) {
    state.team_binding = TeamBinding{state.server_url, id->as_string(), *revision};
  }
  state.status_text = json_true(value, "submitted")
                          ? fmt::format("Submitted team revision {} for review.", *revision)
                          : fmt::format("Team investigation saved at revision {}.", *revision);
}

void apply_shared_load(TeamState& state, const Value& value) {
  const Value* review_value = json_member(value, "review");
  const std::optional<std::int64_t> revision = json_i64(json_member(value, "revision"));
  model::Review review;
  bool parsed = false;
  if (review_value != nullptr) {
    Value copy = *review_value;
    parsed =
        static_cast<bool>(model::JsonCodec<model::Review>::read_value(std::move(copy), review));
  }
  if (!parsed || !revision || *revision < 1) {
    state.status_text = "Invalid shared review response.";
    return;
  }
  if (state.services.validation == nullptr) {
    state.status_text = "Invalid shared review: the desktop cannot check reviews.";
    return;
  }
  if (auto valid = model::validate_review(review, true, *state.services.validation); !valid) {
    state.status_text = fmt::format("Invalid shared review: {}", valid.error().to_string());
    return;
  }
  state.loaded_investigation = std::move(review);
  state.loaded_investigation_revision = *revision;
}

void apply_chat_read(TeamState& state, const Value& value) {
  if (const Value* rooms = json_member(value, "rooms"); rooms && rooms->is_array()) {
    state.collaboration.feed.rooms = rooms->as_array();
  }
  if (const Value* notes = json_member(value, "notifications"); notes && notes->is_array()) {
    state.collaboration.feed.notifications = notes->as_array();
  }
  state.collaboration.last_sync_started.reset();
  state.status_text = "Room notifications marked as read.";
}

// The kinds that change the current workflow, after their own first step.
void apply_workflow_change(TeamState& state, const std::string& kind, Value value) {
  if (kind == "decide" || kind == "verify" || kind == "renew") clear_applied_selection(state);
  apply_workflow_detail(state, std::move(value), keeps_selection(kind));
  state.last_action_error.reset();
  if (state.collaboration.pending_review_focus) {
    state.focused_id = std::move(*state.collaboration.pending_review_focus);
    state.collaboration.pending_review_focus.reset();
    state.intel_consent_selected = false;
    state.intel_consent_indicator = false;
    state.pending_only = false;
  }
  request_graph_refresh(state.collaboration);

  if (kind == "detail") {
    if (!base::trim(state.decision_reason).empty()) {
      state.status_text =
          "Review refreshed. Recheck your preserved decision draft against the current evidence "
          "before saving.";
    }
  } else if (kind == "create") {
    state.workflow_setup.reset();
    state.staged_snapshot.clear();
    state.current_section = TeamSection::investigations;
    team_request(state, "list", "GET", "/api/workflows");
  } else if (kind == "prepare") {
    state.staged_snapshot.clear();
    state.pending_only = true;
    state.status_text = "Snapshot saved. Review the pending indicators below.";
  } else if (kind == "decide") {
    state.status_text = "Decisions saved to the shared team review.";
  } else if (kind == "verify") {
    state.status_text = "Independent verification recorded. Another publisher can now reuse it.";
  } else if (kind == "renew") {
    state.status_text = "Validity renewed. Review the updated candidate before publication.";
  } else if (kind == "request_submit") {
    state.publication_note.clear();
    state.refresh_workflows = true;
    state.status_text =
        "Submitted for approval. A Publisher or Administrator can approve and publish this "
        "candidate. The current feed is unchanged.";
  } else if (kind == "request_reject") {
    state.rejection_request_id.clear();
    state.rejection_reason.clear();
    state.refresh_workflows = true;
    state.status_text =
        "Request rejected. The requester can read your reason and submit a corrected candidate.";
  } else if (kind == "publish" || kind == "request_approve") {
    state.publication_note.clear();
    state.rejection_request_id.clear();
    state.rejection_reason.clear();
    state.refresh_workflows = true;
    state.status_text = "Release approved and published. The feed is available to integrations.";
    state.current_section = TeamSection::feeds_and_releases;
    request_releases(state);
  }

  if (!state.idle()) return;
  switch (state.current_section) {
    case TeamSection::investigations:
    case TeamSection::intelligence:
      request_intel(state);
      break;
    case TeamSection::feeds_and_releases:
      request_releases(state);
      break;
    default:
      if (state.members_json.is_null()) request_members(state);
      break;
  }
}

void apply_success(TeamState& state, const std::string& kind, Value value, Clock::time_point now) {
  state.status_text = "Ready";
  if (is_workflow_change(kind)) {
    apply_workflow_change(state, kind, std::move(value));
  } else if (kind == "login") {
    apply_login(state, value);
  } else if (kind == "refresh_me") {
    state.identity_json = value;
    if (auto account = current_account(state); account && !account->user_id.empty()) {
      upsert_saved_signin(state, std::move(*account));
    }
    if (!state.current_workflow_id.empty() && team_drafts_clean(state)) {
      request_workflow_detail(state);
    } else {
      team_request(state, "list", "GET", "/api/workflows");
    }
  } else if (kind == "list") {
    state.workflows_json = std::move(value);
  } else if (kind == "list_open") {
    apply_list_open(state, value);
  } else if (kind == "releases") {
    state.releases_json = std::move(value);
  } else if (kind == "download") {
    state.status_text = fmt::format("Release saved to {}", json_text(value, "path"));
  } else if (kind == "feed_download") {
    state.status_text = fmt::format("Approved feed saved to {}", json_text(value, "path"));
  } else if (kind == "audit" || kind == "audit_more") {
    apply_audit(state, value, kind == "audit_more");
  } else if (kind == "members") {
    state.members_json = std::move(value);
  } else if (kind == "member_create") {
    show_issued_credential(state, value);
  } else if (kind == "member_reset") {
    if (auto found = saved_member_signin(state, value)) {
      const Account& held = state.saved_signins[*found];
      remove_saved_signin(state, std::string(held.origin), std::string(held.user_id));
      save_signins(state);
    }
    show_issued_credential(state, value);
  } else if (kind == "member_change") {
    if (auto found = saved_member_signin(state, value)) {
      const Value* user = json_member(value, "user");
      state.saved_signins[*found].role = user != nullptr ? json_text(*user, "role") : "";
      save_signins(state);
    }
    after_member_change(state);
  } else if (kind == "member_revoke") {
    if (auto found = saved_member_signin(state, value)) {
      const Account& held = state.saved_signins[*found];
      remove_saved_signin(state, std::string(held.origin), std::string(held.user_id));
      save_signins(state);
    }
    after_member_change(state);
  } else if (kind == "shared_list") {
    state.shared_list_json = std::move(value);
  } else if (kind == "shared_save") {
    apply_shared_save(state, value);
  } else if (kind == "shared_load") {
    apply_shared_load(state, value);
  } else if (kind == "shared_history") {
    state.shared_history_json = std::move(value);
  } else if (kind == "intel") {
    state.intel_json = std::move(value);
    if (state.members_json.is_null() && state.idle()) request_members(state);
  } else if (kind == "intel_start") {
    if (!state.intel_json.is_object()) state.intel_json = Value::Object{};
    const Value* job = json_member(value, "job");
    state.intel_json.set("job", job != nullptr ? *job : Value());
    state.intel_next_poll = now + kIntelPollInterval;
    state.status_text =
        "Intel report requested. It will appear in this investigation once the Team server "
        "finishes.";
  } else if (kind == "chat_read") {
    apply_chat_read(state, value);
  } else if (kind == "chat_send") {
    apply_collaboration_answer(state, kind, value);
    state.status_text = "Message saved to the team conversation.";
  } else {
    apply_collaboration_answer(state, kind, value);
  }
}

void apply_failure(TeamState& state, const TeamFailure& failure) {
  std::string text = team_failure_text(failure);
  state.last_action_error = text;
  if (failure.unauthorized()) {
    reset_team_session(state, SessionEnd::refused);
    state.status_text = std::string(kTokenRefused);
    return;
  }
  if (failure.stale_record()) {
    state.revision_conflict = true;
    state.publication_confirmed = false;
    state.verification_confirmed = false;
  }
  state.status_text = std::move(text);
}

}  // namespace

void dispatch_team_response(TeamState& state, Frame& frame) {
  sync_live_collaboration(state, frame);
  const Clock::time_point now = frame.now();
  if (state.signed_in()) {
    if (state.idle() && state.refresh_workflows) {
      state.refresh_workflows = false;
      team_request(state, "list", "GET", "/api/workflows");
    }
    if (state.signed_in() && state.idle() && state.agents.agents_reload_pending) {
      state.agents.agents_reload_pending = false;
      request_agents(state);
    }
    const bool intel_section = state.current_section == TeamSection::investigations ||
                               state.current_section == TeamSection::intelligence;
    const Value* status = json_path(state.intel_json, {"job", "status"});
    if (state.signed_in() && intel_section && state.idle() && status != nullptr &&
        status->is_string() && status->as_string() == "running") {
      frame.request_repaint_after(std::chrono::milliseconds(600));
      if (!state.intel_next_poll || *state.intel_next_poll <= now) {
        state.intel_next_poll = now + kIntelPollInterval;
        request_intel(state);
      }
    }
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
      return;
    case TeamRequestPoll::Kind::replied:
      break;
  }
  apply_team_reply(state, std::move(*poll.reply), now);
  frame.request_repaint_after(std::chrono::milliseconds(0));
}

void apply_team_reply(TeamState& state, TeamReply reply, Clock::time_point now) {
  if (reply.generation != state.request_generation) return;
  if (const auto* failure = std::get_if<TeamFailure>(&reply.result)) {
    apply_failure(state, *failure);
  } else {
    apply_success(state, reply.kind, std::move(std::get<Value>(reply.result)), now);
  }
}

void apply_workflow_detail(TeamState& state, Value detail, bool keep_selection) {
  const Value* id = json_path(detail, {"config", "id"});
  const std::string workflow_id = id != nullptr && id->is_string() ? id->as_string() : "";
  const bool same = workflow_id == state.current_workflow_id;
  state.current_workflow_id = workflow_id;
  state.detail_json = std::move(detail);

  build_review_index(state);
  state.visible_cache_key.reset();
  state.revision_conflict = false;
  state.publication_confirmed = false;
  state.verification_confirmed = false;
  state.intel_consent_selected = false;
  state.intel_consent_indicator = false;

  if (keep_selection && same) {
    const DetailRowIndex& index = state.review_index;
    if (std::any_of(state.checked_ids.begin(), state.checked_ids.end(),
                    [&](const std::string& i) { return !index.has(i); })) {
      state.checked_ids.erase_if([&](const std::string& i) { return !index.has(i); });
    }
    if (!state.focused_id.empty() && !index.has(state.focused_id)) {
      state.focused_id.clear();
    }
    reconcile_review_drafts(state);
  } else {
    state.checked_ids.clear();
    state.focused_id.clear();
    state.decision_reason.clear();
    forget_draft_owner(state);
    state.selection_drafts.clear();
  }
}

void build_review_index(TeamState& state) {
  DetailRowIndex index;
  index.serial = state.review_index.serial + 1;
  const Value* indicators = json_path(state.detail_json, {"run", "review", "indicators"});
  if (indicators != nullptr && indicators->is_array()) {
    const Value::Array& all = indicators->as_array();
    index.rows.reserve(all.size());
    index.lowered_values.resize(all.size());
    index.lowered_reasons.resize(all.size());
    index.pending.resize(all.size());
    index.decided.resize(all.size());
    index.warned.resize(all.size());
    index.authors.resize(all.size());
    const Value* actors = json_member(state.detail_json, "decision_actors");
    for (std::size_t at = 0; at < all.size(); ++at) {
      if (const Value* i = json_member(all[at], "id"); i != nullptr && i->is_string()) {
        index.rows.emplace(i->as_string(), at);
        if (const Value* author =
                actors != nullptr ? json_member(*actors, i->as_string()) : nullptr;
            author != nullptr && author->is_string()) {
          index.authors[at] = author->as_string();
        }
      }
      // Lower-cased once per detail, so that typing in the search box compares cached texts.
      lower_into(index.lowered_values[at], dispatch_text(all[at], "value"));
      const Value* decision = json_member(all[at], "decision");
      lower_into(index.lowered_reasons[at],
                 decision != nullptr ? dispatch_text(*decision, "reason") : std::string_view());
      const Value* decided = decision != nullptr ? json_member(*decision, "state") : nullptr;
      const bool pending =
          decided != nullptr && decided->is_string() && decided->as_string() == "needs_review";
      index.pending[at] = pending ? 1 : 0;
      index.decided[at] = decided != nullptr && decided->is_string() && !pending ? 1 : 0;
      index.warned[at] = has_warning_finding(all[at]) ? 1 : 0;
      index.any_warned = index.any_warned || index.warned[at] != 0;
    }
    index.change_kinds.resize(all.size());
    if (const Value* changes = json_path(state.detail_json, {"run", "changes"});
        changes != nullptr && changes->is_array()) {
      for (const Value& change : changes->as_array()) {
        const Value* id = json_member(change, "indicator_id");
        if (id == nullptr || !id->is_string()) continue;
        if (auto row = index.rows.find(id->as_string()); row != index.rows.end()) {
          index.change_kinds[row->second] = json_text(change, "kind");
        }
      }
    }
  }
  if (const Value* blockers = json_path(state.detail_json, {"gate", "blockers"})) {
    index.blocker_groups = group_blockers(*blockers);
  }
  state.review_index = std::move(index);
  state.visible_cache_key.reset();
  state.selection_facts.reset();
}

IdSet current_selection(const TeamState& state) {
  if (!state.checked_ids.empty()) return state.checked_ids;
  if (!state.focused_id.empty()) return IdSet{state.focused_id};
  return {};
}

namespace {

// Whether the selection the reason was typed for holds the same ids as the current one.
bool draft_owner_is_current(const TeamState& state) {
  const SelectionSet& checked = state.checked_ids;
  if (state.draft_owner.checked) {
    if (!checked.empty()) return checked.same_as_marked();
    return !state.focused_id.empty() && checked.marked_size() == 1 &&
           checked.marked_has(state.focused_id);
  }
  if (!checked.empty()) {
    return checked.size() == 1 && !state.draft_owner.focused_id.empty() &&
           *checked.begin() == state.draft_owner.focused_id;
  }
  return state.draft_owner.focused_id == state.focused_id;
}

void mark_draft_owner(TeamState& state) {
  state.checked_ids.mark();
  state.draft_owner.checked = !state.checked_ids.empty();
  state.draft_owner.focused_id = state.draft_owner.checked ? std::string() : state.focused_id;
  if (!state.draft_owner.checked) state.draft_owner.ids.reset();
}

}  // namespace

void reconcile_review_drafts(TeamState& state) {
  // This runs every frame of the review view: an unchanged selection costs a comparison or two.
  SelectionSet& checked = state.checked_ids;
  if (!checked.changed_since_mark() &&
      (state.draft_owner.checked
           ? !checked.empty()
           : checked.empty() && state.draft_owner.focused_id == state.focused_id)) {
    return;
  }
  follow_selection_edits(state);
  if (draft_owner_is_current(state)) {
    mark_draft_owner(state);
    return;
  }
  // The ids of the selection as it was are taken only when its reason is kept, and then moved
  // into the draft's key: handed back by the draft it came from, or the former set itself.
  const bool owner_empty = !state.draft_owner.checked && state.draft_owner.focused_id.empty();
  if (!owner_empty && !base::trim(state.decision_reason).empty()) {
    IdSet owner;
    if (!state.draft_owner.checked) {
      owner.insert(state.draft_owner.focused_id);
    } else if (state.draft_owner.ids) {
      owner = std::move(*state.draft_owner.ids);
    } else {
      owner = checked.take_marked();
    }
    state.selection_drafts[std::move(owner)] = std::move(state.decision_reason);
  }
  state.decision_reason.clear();
  state.draft_owner.ids.reset();
  // Bounded by what the drafts hold: their count, their reasons' bytes and the ids of the
  // selections they belong to (each up to 50,000).
  while (!state.selection_drafts.empty() &&
         (state.selection_drafts.size() > kMaxSelectionDrafts ||
          draft_bytes(state.selection_drafts) >= kSelectionDraftBytes ||
          draft_ids(state.selection_drafts) > kMaxSelectionDraftIds)) {
    state.selection_drafts.erase(state.selection_drafts.begin());
  }
  const IdSet focus_only =
      checked.empty() && !state.focused_id.empty() ? IdSet{state.focused_id} : IdSet{};
  const IdSet& current = checked.empty() ? focus_only : checked.ids();
  // Only a draft of as many ids can be the current selection's, and it is compared id by id
  // once (a search of the drafts' map would compare a 50,000-id key twice).
  const auto same = std::find_if(
      state.selection_drafts.begin(), state.selection_drafts.end(), [&](const auto& draft) {
        return draft.first.size() == current.size() && draft.first == current;
      });
  if (auto found = same != state.selection_drafts.end()
                       ? state.selection_drafts.extract(same)
                       : decltype(state.selection_drafts)::node_type()) {
    state.decision_reason = std::move(found.mapped());
    if (!checked.empty()) state.draft_owner.ids = std::move(found.key());
  }
  mark_draft_owner(state);
  state.verification_confirmed = false;
}

void clear_applied_selection(TeamState& state) {
  if (!state.checked_ids.empty()) {
    state.selection_drafts.erase(state.checked_ids.ids());
  } else if (!state.focused_id.empty()) {
    state.selection_drafts.erase(IdSet{state.focused_id});
  }
  state.decision_reason.clear();
  state.checked_ids.clear();
  state.focused_id.clear();
  forget_draft_owner(state);
  state.intel_consent_selected = false;
  state.intel_consent_indicator = false;
}

void clear_decision_drafts(TeamState& state) {
  state.decision_reason.clear();
  forget_draft_owner(state);
  state.selection_drafts.clear();
}

const Value* json_member(const Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::string json_text(const Value& value, std::string_view key) {
  const Value* found = json_member(value, key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

bool json_true(const Value& value, std::string_view key) {
  const Value* found = json_member(value, key);
  return found != nullptr && found->is_bool() && found->as_bool();
}

std::optional<std::int64_t> json_i64(const Value* value) { return json_integer(value); }

const Value* json_path(const Value& value, std::initializer_list<std::string_view> keys) {
  const Value* at = &value;
  for (std::string_view key : keys) {
    at = json_member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

const Value* find_record_by_id(const Value& records, std::string_view id) {
  if (!records.is_array()) return nullptr;
  for (const Value& record : records.as_array()) {
    if (!record.is_object()) continue;
    const Value* own = record.find("id");
    const bool text = own != nullptr && own->is_string();
    if (text ? own->as_string() == id : id.empty()) return &record;
  }
  return nullptr;
}

std::string record_id(const Value& record) { return json_text(record, "id"); }

std::vector<std::string> collect_record_ids(const Value& records,
                                            const std::function<bool(const Value&)>& keep,
                                            std::size_t limit) {
  std::vector<std::string> ids;
  if (!records.is_array()) return ids;
  for (const Value& record : records.as_array()) {
    if (ids.size() >= limit) break;
    if (keep(record)) ids.push_back(record_id(record));
  }
  return ids;
}

std::vector<std::string> collect_record_ids_2(const std::vector<const Value*>& records,
                                              std::size_t limit) {
  std::vector<std::string> ids;
  for (const Value* record : records) {
    if (ids.size() >= limit) break;
    ids.push_back(record_id(*record));
  }
  return ids;
}

std::vector<std::string> collect_detail_ids(const Value& records) {
  return collect_record_ids(
      records, [](const Value&) { return true; }, std::numeric_limits<std::size_t>::max());
}

std::vector<std::pair<std::string, std::string>> collect_change_keys(const Value& changes) {
  std::vector<std::pair<std::string, std::string>> keys;
  if (!changes.is_array()) return keys;
  for (const Value& change : changes.as_array()) {
    keys.emplace_back(json_text(change, "indicator_id"), json_text(change, "kind"));
  }
  return keys;
}

}  // namespace tallyport::gui
