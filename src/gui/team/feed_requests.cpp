/*
 * Describes the requests for releases, approved feeds and the audit history. Each request type has
 * two halves: `call` gives the method and path, and `apply` writes the answer into the team state.
 * The `request_*` functions fill such an object from the state and pass it to `team_request`.
 * Audit pages are chained through `audit_next_after`, which one answer stores and the next request
 * for more sends as `after`.
 */
#include "gui/team/feed_requests.h"

#include <fmt/format.h>

#include <utility>

#include "gui/team/team_dispatch.h"
#include "gui/team/team_http.h"
#include "gui/team/team_requests.h"

namespace tallyport::gui {

using base::json::Value;

TeamCall ListReleases::call() const {
  return {"GET", workflow_api_path(workflow_id) + "/releases"};
}

void ListReleases::apply(TeamState& state, TeamAnswer answer) const {
  state.feeds.releases_json = std::move(answer.value);
}

TeamCall DownloadRelease::call() const {
  return {"GET",
          workflow_api_path(workflow_id) + "/releases/" + encode_path_id(release_id) + "/bundle",
          std::nullopt, to};
}

void DownloadRelease::apply(TeamState& state, TeamAnswer answer) const {
  state.status_text = fmt::format("Release saved to {}", json_text(answer.value, "path"));
}

TeamCall DownloadFeed::call() const {
  return {"GET", workflow_api_path(workflow_id) + "/feed/" + format, std::nullopt, to};
}

void DownloadFeed::apply(TeamState& state, TeamAnswer answer) const {
  state.status_text = fmt::format("Approved feed saved to {}", json_text(answer.value, "path"));
}

TeamCall LoadAudit::call() const {
  const std::string suffix = fmt::format("/audit?after={}&limit=100", after);
  return {"GET", workflow_id ? workflow_api_path(*workflow_id) + suffix : "/api" + suffix};
}

void LoadAudit::apply(TeamState& state, TeamAnswer answer) const {
  const Value& value = answer.value;
  // Read before the answer's value can be moved into the state below.
  const std::optional<std::int64_t> next = json_i64(json_member(value, "next_after"));
  // A first page replaces the held answer, and its cursor falls back to 0 when none is given; a
  // further page is appended to what is held.
  if (!more) {
    state.feeds.audit_next_after = next.value_or(0);
    state.feeds.audit_json = std::move(answer.value);
    return;
  }
  if (next) state.feeds.audit_next_after = *next;
  const Value* events = json_member(value, "events");
  bool has_more = false;
  if (const Value* flag = json_member(value, "has_more"); flag != nullptr && flag->is_bool()) {
    has_more = flag->as_bool();
  } else {
    // Without the flag, a full page is taken to mean that more may follow: 100 events say yes, 99
    // say no. The number must match the `limit` sent by `call`.
    has_more = events != nullptr && events->is_array() && events->as_array().size() == 100;
  }
  if (!state.feeds.audit_json.is_object()) return;
  state.feeds.audit_json.set("has_more", has_more);
  // Taken after `set`, which may add a key to the same object; no key is added while the pointer
  // is in use.
  Value* held = &state.feeds.audit_json["events"];
  if (held->is_array() && events != nullptr && events->is_array()) {
    for (const Value& event : events->as_array()) held->push_back(event);
  }
}

void request_releases(TeamState& state) {
  if (state.workflow.id.empty()) return;
  team_request(state, ListReleases{state.workflow.id});
}

void request_audit(TeamState& state, bool more) {
  LoadAudit audit;
  // A workflow id left unset asks for the whole team's audit, either by choice or because no
  // workflow is open.
  if (!state.workflow.id.empty() && !state.feeds.audit_all_team) {
    audit.workflow_id = state.workflow.id;
  }
  audit.after = more ? state.feeds.audit_next_after : 0;
  audit.more = more;
  team_request(state, std::move(audit));
}

}  // namespace tallyport::gui
