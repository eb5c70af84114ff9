#pragma once

// Every workflow write after creation ends in one save: the loaded record written back as the
// next revision under an optimistic guard, one audit row with a digest of the whole stored
// state, and the outdating of a pending publication request that no longer matches.

#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/audit_action.h"
#include "server/workflows/shared_workflow.h"

namespace tallyport::server {

// SHA-256 hex of {"config","decision_actors","run"} with sorted keys at every depth.
std::string workflow_state_hash(const SharedWorkflow& workflow);
// The same with the run's texts in `pieces` (none without a run).
std::string workflow_state_hash(const SharedWorkflow& workflow,
                                const std::shared_ptr<const RunTextPieces>& pieces);

// What becomes of the run's compact text once a save has written it: dropped, or kept with the
// record for a caller that stores it again (a publication, with its release).
enum class RunTextAfterSave { dropped, kept };

// Writes `workflow` as the revision after the one it was loaded at and raises its `revision`;
// 409 `revision_conflict` with the loaded revision when the stored row moved on meanwhile.
// Runs inside the caller's transaction.
api::ApiResult<void> save_workflow_revision(base::SqliteConnection& db, SharedWorkflow& workflow,
                                            const api::User& actor, api::AuditAction action,
                                            base::json::Value details, const base::Clock& clock,
                                            RunTextAfterSave after = RunTextAfterSave::dropped);

// The compact text of the map, keys in byte order.
std::string decision_actors_json(const std::map<std::string, std::string>& actors);

}  // namespace tallyport::server
