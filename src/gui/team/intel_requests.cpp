/*
 * Decides from the workflow's JSON whether a lookup may be requested, posts it, and opens an
 * indicator's discussion. The lookup and the discussion both put their refusal in the status text
 * and change nothing else. A lookup that goes through clears both consent ticks first, so each one
 * needs a new authorization.
 */
#include "gui/team/intel_requests.h"

#include "base/json/value.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_requests.h"

namespace tallyport::gui {

using base::json::Value;

// Every reason is a string literal, so the returned view stays valid after the call.
std::optional<std::string_view> intel_block_reason(const TeamState& state, std::size_t count,
                                                   bool idle, bool consent) {
  const Value* run = json_member(state.detail_json, "run");
  if (run == nullptr || !run->is_object()) {
    return "Import a workflow snapshot before running an intel report.";
  }
  const Value* user = identity_user(state);
  // Without a known user the role is empty and the lookup is refused like that of a member with
  // too low a role.
  const std::string role = user != nullptr ? json_text(*user, "role") : std::string();
  if (role != "reviewer" && role != "publisher" && role != "admin") {
    return "Only Reviewers, Publishers, and Administrators can request intel lookups.";
  }
  if (!idle) return "Wait for the current Team operation to finish.";
  if (state.revision_conflict || json_true(state.detail_json, "config_stale") ||
      json_true(state.detail_json, "reanalysis_required")) {
    return "Reload or re-prepare the investigation before running intel.";
  }
  const Value* providers = json_member(state.intel_json, "providers");
  // Providers that are missing, not an array or an empty array are all treated as none configured.
  if (providers == nullptr || !providers->is_array() || providers->as_array().empty()) {
    return "Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or "
           "TALLYPORT_URLHAUS_AUTH_KEY on the Team server and restart it.";
  }
  const Value* status = json_path(state.intel_json, {"job", "status"});
  if (status != nullptr && status->is_string() && status->as_string() == "running") {
    return "An intel lookup is already running for this investigation.";
  }
  if (count < 1 || count > 100) return "Select 1 to 100 current IOCs.";
  if (!consent) return "Authorize external submission before running the lookup.";
  return std::nullopt;
}

void start_intel_report(TeamState& state, const std::vector<std::string>& ids, bool idle,
                        bool consent) {
  if (auto reason = intel_block_reason(state, ids.size(), idle, consent)) {
    state.status_text = std::string(*reason);
    return;
  }
  state.intel_consent_selected = false;
  state.intel_consent_indicator = false;
  Value list = Value::Array{};
  // The ids are sent in the order given; they are neither sorted nor checked for duplicates here.
  for (const std::string& id : ids) list.push_back(id);
  Value body = Value::Object{};
  body.set("consent", true);
  body.set("expected_revision",
           Value::integer(json_i64(json_member(state.detail_json, "revision")).value_or(0)));
  body.set("ids", std::move(list));
  post_workflow_action(state, "intel_start", "/enrichment", std::move(body));
}

void open_indicator_discussion(TeamState& state, const std::string& workflow_id,
                               const std::string& indicator_id) {
  if (!state.idle()) {
    state.status_text = "Wait for the current team request before opening a discussion.";
    return;
  }
  if (workflow_id != state.current_workflow_id) {
    // Unsaved review edits matter only when the workflow changes; a discussion in the current
    // workflow opens in spite of them.
    if (!team_drafts_clean(state)) {
      state.status_text =
          "Finish or discard your current review edits before changing workflow. Your chat "
          "draft is preserved.";
      return;
    }
    select_workflow(state, workflow_id);
  }
  state.collaboration.team_room_selected = false;
  // Only the attached indicator is replaced, so a message already begun for this room is kept.
  state.collaboration.room_drafts[workflow_id].attached_indicator_id = indicator_id;
  open_team_section(state, TeamSection::messages);
}

}  // namespace tallyport::gui
