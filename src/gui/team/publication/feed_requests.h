#pragma once

// The requests of Feeds & releases and of Audit history: the release list, the two downloads
// and the audit pages.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "gui/team/http/team_call.h"

namespace tallyport::gui {

// GET /api/workflows/{id}/releases.
struct ListReleases {
  std::string workflow_id;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// GET /api/workflows/{id}/releases/{release}/bundle, saved to a new file.
struct DownloadRelease {
  std::string workflow_id;
  std::string release_id;
  std::filesystem::path to;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// GET /api/workflows/{id}/feed/{format}, saved to a new file.
struct DownloadFeed {
  std::string workflow_id;
  std::string format;
  std::filesystem::path to;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

// One page of 100 audit events after `after`: of the workflow, or of the whole team when none
// is given. A continuation (`more`) adds its events to those shown.
struct LoadAudit {
  std::optional<std::string> workflow_id;
  std::int64_t after = 0;
  bool more = false;
  TeamCall call() const;
  void apply(TeamState& state, TeamAnswer answer) const;
};

void request_releases(TeamState& state);
// The first page (or, with `more`, the next) of the audit scope shown.
void request_audit(TeamState& state, bool more);

}  // namespace tallyport::gui
