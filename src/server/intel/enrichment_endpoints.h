#pragma once

// The two enrichment routes' work and the lookup worker. A start takes the server's one
// enrichment permit under the store lock; the permit travels with the job to the worker, which
// runs the lookups without the store lock, records the outcome under it, lets the lock go and
// only then gives the permit back. So a status read that finds the permit free under the lock
// knows that no worker can still write.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "enrichment/lookup_run.h"
#include "model/review.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/api/collaboration_bodies.h"
#include "server/http/app_state.h"
#include "server/http/long_job_worker.h"
#include "server/http/permits.h"
#include "server/workflows/workflow_context.h"

namespace tallyport::server {

// Where the server's lookups find their provider keys and how they reach the providers.
struct EnrichmentSettings {
  // The value of an environment variable, none when unset; read afresh by every use. Without
  // one no provider is configured.
  std::function<std::optional<std::string>(const char* name)> variable;
  // Production leaves this empty; tests pin the providers' names to loopback fakes.
  base::http::ClientOptions client;
  std::chrono::milliseconds connect_timeout{6000};
  std::chrono::milliseconds total_timeout{12000};
};

enrichment::LookupSettings lookup_settings(const EnrichmentSettings& settings,
                                           const base::Clock& clock);

// What an admitted start hands to its handler: the review to look up, who started it, the
// job's identity and the held permit.
struct StartedEnrichment {
  model::Review review;
  api::User actor;
  std::string job_id;
  std::string review_sha256;
  http::PermitPool::Permit permit;
};

// The POST's checks in order, the permit, and the running row with its audit row in one
// transaction. Any refusal leaves no row change and no held permit.
api::ApiResult<StartedEnrichment> start_workflow_enrichment_blocking(
    WorkflowContext& ctx, const api::User& caller, std::string_view workflow_id,
    const api::StartEnrichment& body, http::PermitPool& permits,
    const EnrichmentSettings& settings);

// The GET: a running row is failed as interrupted when no worker holds the permit, then the
// status answer.
api::ApiResult<base::json::Value> get_workflow_enrichment_blocking(
    base::SqliteConnection& db, std::string_view workflow_id, const http::PermitPool& permits,
    const EnrichmentSettings& settings, const base::Clock& clock);

// The 202 answer's value: {"job": {"id", "status": "running"}, "workflow_id"}.
base::json::Value started_enrichment_answer(std::string_view workflow_id, std::string_view job_id);

struct EnrichmentWorkerInput {
  StartedEnrichment job;
  std::vector<std::string> ids;  // in the body's order
  std::string workflow_id;
  std::shared_ptr<http::SharedStore> store;
  std::shared_ptr<const EnrichmentSettings> settings;
  // The server's clock, borrowed for as long as the server runs.
  const base::Clock* clock = nullptr;
  // True once the server stops; set by the worker's thread.
  const std::atomic<bool>* stopping = nullptr;
  // Runs the lookups; production leaves it to `enrich_selected_indicators`, tests make it fail.
  std::function<base::Result<model::ReputationReport>(
      const model::Review&, const std::vector<std::string>&, const enrichment::LookupSettings&)>
      lookup;
};

// Starts the job on the server's long-job worker and returns at once. The server's stop waits
// for it: a job stopped before its last lookup records nothing, and the next start fails it.
void start_enrichment_worker(http::LongJobWorker& worker, EnrichmentWorkerInput input);

// The worker's whole run on the calling thread: the lookups, the finish under the store lock,
// then the permit back.
void run_enrichment_worker(EnrichmentWorkerInput input);

}  // namespace tallyport::server
