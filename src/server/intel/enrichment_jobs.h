#pragma once

// Workflow enrichment jobs as the team database keeps them: one row per workflow holding its
// latest consented reputation lookup, the rule that admits a selection, the finishing write of
// the background worker and the status answer of the read route. Every call runs with the
// store lock held.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "model/reputation_report.h"
#include "model/review.h"
#include "server/api/account.h"
#include "server/api/api_error.h"

namespace tallyport::server {

inline constexpr std::size_t kMaxEnrichmentSelection = 100;
// Longer failure texts are cut to this many characters before they are stored.
inline constexpr std::size_t kMaxEnrichmentErrorChars = 500;

inline constexpr std::string_view kEnrichmentInterrupted = "The enrichment worker was interrupted.";

// What a worker hands back: the report of the lookups, or why they did not run.
using EnrichmentOutcome = std::variant<model::ReputationReport, std::string>;

// 1 to 100 distinct ids, each naming an indicator of the review (exact text). The order is
// not examined.
api::ApiResult<void> validate_enrichment_selection(const model::Review& review,
                                                   const std::vector<std::string>& ids);

// SHA-256 hex of the review's compact form: the digest the lookups' report carries too.
api::ApiResult<std::string> review_json_sha256(const model::Review& review);

// A new running job for the workflow, in place of whatever row it had; the caller's
// transaction decides.
struct StartedEnrichmentRow {
  std::string workflow_id;
  std::string job_id;
  std::string review_sha256;
  std::int64_t review_revision = 0;
  std::string requested_at;
};
api::ApiResult<void> write_running_enrichment_job(base::SqliteConnection& db,
                                                  const api::User& actor,
                                                  const StartedEnrichmentRow& row);

// Records the outcome on the row only while it is still this job's and running, with the
// completion audit row, in one transaction. A row that moved on is left as it is (success).
api::ApiResult<void> finish_enrichment_job(base::SqliteConnection& db, std::string_view workflow_id,
                                           std::string_view job_id, const api::User& actor,
                                           std::string_view review_sha256,
                                           const EnrichmentOutcome& outcome,
                                           const base::Clock& clock);

// Fails the workflow's running row: the caller knows that no worker can still finish it.
api::ApiResult<void> fail_interrupted_enrichment(base::SqliteConnection& db,
                                                 std::string_view workflow_id,
                                                 const base::Clock& clock);

// {"job", "providers", "workflow_id"}: 404 without the workflow, `job` null without a row.
api::ApiResult<base::json::Value> workflow_enrichment_status(
    base::SqliteConnection& db, std::string_view workflow_id,
    const std::vector<std::string>& providers);

}  // namespace tallyport::server
