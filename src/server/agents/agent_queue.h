#pragma once

// The life of an agent job after it was asked for: the claim under a 120-second lease, the
// re-check of the agent and the requester, the lease test, and the completion that posts the
// answer once as the agent's chat reply. The caller holds the store lock; each operation that
// writes runs its own BEGIN IMMEDIATE transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/agents/agent_jobs.h"
#include "server/agents/agent_records.h"
#include "server/api/api_error.h"

namespace tallyport::server {

inline constexpr std::int64_t kLeaseSeconds = 120;
inline constexpr int kClaimCandidates = 100;

// One answer of an agent: the text, the model the provider named (empty for an external
// worker) and whether the text was shortened to the chat limit.
struct ChatCompletion {
  std::string text;
  std::string model;
  bool truncated = false;
};

// Who claims: an external agent with the id of its claim, or the managed runner (both none).
struct Claimant {
  std::optional<std::string> agent_id;
  std::optional<std::string> claim_id;
};

// The job's agent when the agent and the requester may still take part.
api::ApiResult<AgentRow> recheck_agent_job(base::SqliteConnection& db, const AgentJobRow& job);

// 409 `stale_lease` unless the job runs under `lease_token` and the lease has not passed.
api::ApiResult<void> check_job_lease(const AgentJobRow& job, std::string_view lease_token,
                                     const base::Clock& clock);

// The claimed job with its context and lease, or none when there is no work.
api::ApiResult<std::optional<AgentJobRow>> claim_agent_job(base::SqliteConnection& db,
                                                           const Claimant& claimant,
                                                           const base::Clock& clock);

// {"deduplicated", "job", "message"}; `assignee` is the calling external agent, none for the
// runner. A failed re-check fails the job, commits that, and answers the re-check's error.
api::ApiResult<base::json::Value> complete_agent_job(base::SqliteConnection& db,
                                                     std::int64_t job_id,
                                                     std::string_view lease_token,
                                                     const std::optional<std::string>& assignee,
                                                     const ChatCompletion& completion,
                                                     const base::Clock& clock);

// The runner's failure of a job it holds: the lease test, the failure and its audit row.
api::ApiResult<void> record_managed_job_failure(base::SqliteConnection& db, std::int64_t job_id,
                                                std::string_view lease_token, std::string_view code,
                                                std::string_view message, const base::Clock& clock);

}  // namespace tallyport::server
