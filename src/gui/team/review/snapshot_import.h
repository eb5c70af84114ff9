#pragma once

// Step 1 of the shared review: one complete snapshot staged per configured source (a file, an
// explicit empty snapshot or a practice sample), held in memory against the combined limit,
// and the body of the prepare request that sends them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/team_state.h"
#include "server/api/team_answers.h"

namespace tallyport::gui {

// The combined limit of the staged snapshots, and of one snapshot file.
inline constexpr std::uint64_t kStagedSnapshotLimit = 20'971'520;

// The content of an explicit empty snapshot of `source`.
std::string empty_snapshot_content(const server::api::DetailSource& source);

// The practice samples of day 1 and day 2.
const std::string& practice_sample(int day);

// Whether the practice buttons apply to this workflow and its sources.
bool practice_workflow(const std::string& workflow_id,
                       const std::vector<server::api::DetailSource>& sources);

std::uint64_t staged_bytes(const std::map<std::string, StagedSnapshot>& staged);
// Every configured source staged, within the combined limit.
bool snapshots_ready(const std::map<std::string, StagedSnapshot>& staged,
                     const std::vector<server::api::DetailSource>& sources);

// {"expected_revision", "inputs": [{content, format, name}...]} for the configured sources, in
// their order.
base::json::Value prepare_body(const std::map<std::string, StagedSnapshot>& staged,
                               const std::vector<server::api::DetailSource>& sources,
                               std::int64_t revision);

struct SnapshotImportInput {
  std::optional<std::string> choose_file;   // source id
  std::optional<std::string> stage_empty;   // source id
  std::optional<std::string> clear_source;  // source id
  int practice_day = 0;                     // 1 or 2
  bool discard = false;
  std::optional<base::json::Value> prepare;  // the body to post
};

SnapshotImportInput snapshot_import_step(const TeamState& state,
                                         const std::vector<server::api::DetailSource>& sources,
                                         bool can_review, bool idle, std::int64_t revision,
                                         const Fonts& fonts);

// Everything but the prepare body, which the review view posts.
void apply_snapshot_import(TeamState& state, const SnapshotImportInput& input,
                           const std::vector<server::api::DetailSource>& sources,
                           FileDialogs* dialogs);

}  // namespace tallyport::gui
