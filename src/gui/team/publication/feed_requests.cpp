/*
 * Requests the release list, the two file downloads and the audit pages, and stores the lists and
 * pages in state.feeds. Downloads carry a target path in the call, so their apply() just reports
 * where the file went. Audit paging runs through a cursor: request_audit() puts audit_next_after
 * into LoadAudit, whose apply() either replaces the events or appends to them and moves the cursor
 * on.
 */
#include "gui/team/publication/feed_requests.h"

#include <fmt/format.h>

#include <utility>

#include "base/fs.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"

namespace tallyport::gui {

using base::json::Value;

TeamCall ListReleases::call() const {
  return {"GET", workflow_api_path(workflow_id) + "/releases"};
}

void ListReleases::apply(TeamState& state, TeamAnswer answer) const {
  if (auto releases = read_team_answer<server::api::ReleaseList>(state, std::move(answer.value))) {
    state.feeds.releases = std::move(*releases);
  }
}

TeamCall DownloadRelease::call() const {
  return {"GET",
          workflow_api_path(workflow_id) + "/releases/" + encode_path_id(release_id) + "/bundle",
          std::nullopt, to};
}

// The answer only says the file was written, to `to`.
void DownloadRelease::apply(TeamState& state, TeamAnswer) const {
  state.status_text = fmt::format("Release saved to {}", base::path_text(to));
}

TeamCall DownloadFeed::call() const {
  return {"GET", workflow_api_path(workflow_id) + "/feed/" + encode_path_id(format), std::nullopt,
          to};
}

void DownloadFeed::apply(TeamState& state, TeamAnswer) const {
  state.status_text = fmt::format("Approved feed saved to {}", base::path_text(to));
}

TeamCall LoadAudit::call() const {
  const std::string suffix = fmt::format("/audit?after={}&limit=100", after);
  // Without a workflow and with `after` at 250 the path is /api/audit?after=250&limit=100.
  return {"GET", workflow_id ? workflow_api_path(*workflow_id) + suffix : "/api" + suffix};
}

void LoadAudit::apply(TeamState& state, TeamAnswer answer) const {
  auto page = read_team_answer<server::api::AuditPage>(state, std::move(answer.value));
  if (!page) return;
  if (!more) {
    // The cursor is read before the page is moved into the state; a first page without one resets
    // it to 0.
    state.feeds.audit_next_after = page->next_after.value_or(0);
    state.feeds.audit = std::move(*page);
    return;
  }
  if (page->next_after) state.feeds.audit_next_after = *page->next_after;
  if (!state.feeds.audit) return;
  server::api::AuditPage& held = *state.feeds.audit;
  // When the server sends no has_more, a full page of 100, the limit asked for in call(), is taken
  // to mean more may follow; 37 events end the list.
  held.has_more = page->has_more.value_or(page->events.size() == 100);
  held.events.insert(held.events.end(), std::make_move_iterator(page->events.begin()),
                     std::make_move_iterator(page->events.end()));
}

void request_releases(TeamState& state) {
  if (state.workflow.id.empty()) return;
  team_request(state, ListReleases{state.workflow.id});
}

void request_audit(TeamState& state, bool more) {
  LoadAudit audit;
  // With no workflow open the scope falls back to the whole team, whatever audit_all_team says.
  if (!state.workflow.id.empty() && !state.feeds.audit_all_team) {
    audit.workflow_id = state.workflow.id;
  }
  audit.after = more ? state.feeds.audit_next_after : 0;
  audit.more = more;
  team_request(state, std::move(audit));
}

}  // namespace tallyport::gui
