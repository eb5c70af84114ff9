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
#include "server/workflows/shared_workflow.h"

namespace tallyport::server {

// SHA-256 hex of {"config","decision_actors","run"} with sorted keys at every depth.
std::string workflow_state_hash(const SharedWorkflow& workflow);

// What becomes of the run's compact text once a save has written it: dropped, or kept with the
// record for a caller that stores it again (a publication, with its release).
enum class RunTextAfterSave { dropped, kept };

// Writes `workflow` as the revision after the one it was loaded at and raises its `revision`;
// 409 `revision_conflict` with the loaded revision when the stored row moved on meanwhile.
// Runs inside the caller's transaction.
api::ApiResult<void> save_workflow_revision(base::SqliteConnection& db, SharedWorkflow& workflow,
                                            const api::User& actor, std::string_view action,
                                            base::json::Value details, const base::Clock& clock,
                                            RunTextAfterSave after = RunTextAfterSave::dropped);

// The compact text of the map, keys in byte order.
std::string decision_actors_json(const std::map<std::string, std::string>& actors);

// The value text of the workflow's run (keys sorted), made once per state of the run.
SharedText run_value_text(const SharedWorkflow& workflow);

// Starts making the run's value text on the executor when the record's facts do not hold it
// yet; `run_value_text` then takes what it made. The record's facts are not touched until then,
// so other work on the record may go on meanwhile, as long as it leaves the run alone.
class RunValueTextAhead {
 public:
  explicit RunValueTextAhead(const SharedWorkflow& workflow);
  // The text, as `run_value_text`; only with a run.
  SharedText take();

 private:
  const SharedWorkflow& workflow_;
  base::Future<std::string> made_;
};

}  // namespace tallyport::server
