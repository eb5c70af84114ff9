#include "server/intel/enrichment_endpoints.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

#include "base/uuid.h"
#include "server/intel/enrichment_jobs.h"
#include "server/store/audit.h"
#include "server/workflows/analysis_currency.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

constexpr std::string_view kTerminated = "The enrichment worker terminated unexpectedly.";
// Between the tries of a finish that gave way to a request.
constexpr std::chrono::milliseconds kFinishRetryPause{500};

std::vector<std::string> configured_providers(const EnrichmentSettings& settings,
                                              const base::Clock& clock) {
  return enrichment::configured_reputation_providers(lookup_settings(settings, clock));
}

json::Value name_list(const std::vector<std::string>& names) {
  json::Value::Array out;
  for (const std::string& name : names) out.emplace_back(name);
  return json::Value(std::move(out));
}

// The lookups' outcome; nothing that happens in them escapes the worker.
EnrichmentOutcome look_up(const EnrichmentWorkerInput& input) {
  try {
    enrichment::LookupSettings settings = lookup_settings(*input.settings, *input.clock);
    settings.stop = input.stopping;
    auto report = input.lookup ? input.lookup(input.job.review, input.ids, settings)
                               : enrichment::enrich_selected_indicators(input.job.review, true,
                                                                        input.ids, settings);
    if (!report) return report.error().message();
    return std::move(*report);
  } catch (...) {
    return std::string(kTerminated);
  }
}

}  // namespace

enrichment::LookupSettings lookup_settings(const EnrichmentSettings& settings,
                                           const base::Clock& clock) {
  enrichment::LookupSettings out{.clock = clock};
  out.variable = settings.variable;
  out.client = settings.client;
  out.connect_timeout = settings.connect_timeout;
  out.total_timeout = settings.total_timeout;
  return out;
}

ApiResult<StartedEnrichment> start_workflow_enrichment_blocking(
    WorkflowContext& ctx, const api::User& caller, std::string_view workflow_id,
    const api::StartEnrichment& body, http::PermitPool& permits,
    const EnrichmentSettings& settings) {
  if (!body.consent) {
    return ApiError::invalid_request(
        "Explicit consent is required before submitting indicators to external providers.");
  }
  if (configured_providers(settings, ctx.clock).empty()) {
    return ApiError::invalid_request(
        "Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or "
        "TALLYPORT_URLHAUS_AUTH_KEY on the team server before starting enrichment.");
  }
  return read_workflow<StartedEnrichment>(
      ctx, workflow_id, [&](SharedWorkflow& workflow) -> ApiResult<StartedEnrichment> {
        if (auto current = api::ensure_revision(body.expected_revision, workflow.revision);
            !current) {
          return std::move(current).error();
        }
        if (auto analysis = require_current_analysis(workflow); !analysis) {
          return std::move(analysis).error();
        }
        if (!workflow.run()) {
          return ApiError::invalid_request(
              "Prepare a workflow snapshot before enriching indicators.");
        }
        StartedEnrichment job;
        job.review = workflow.run()->review;
        if (auto admitted = validate_enrichment_selection(job.review, body.ids); !admitted) {
          return std::move(admitted).error();
        }
        std::optional<http::PermitPool::Permit> permit = permits.try_acquire();
        if (!permit) {
          return ApiError(429, "enrichment_busy",
                          "Another enrichment job is running. Retry after it completes.");
        }
        // From here on a failure drops the permit with the job and rolls the row back.
        job.permit = std::move(*permit);
        auto digest = review_json_sha256(job.review);
        if (!digest) return std::move(digest).error();
        job.review_sha256 = std::move(*digest);
        job.job_id = base::new_uuid();
        job.actor = caller;

        auto transaction = api::sql_or_internal(
            base::SqliteTransaction::begin(ctx.db, base::TransactionMode::immediate));
        if (!transaction) return std::move(transaction).error();
        StartedEnrichmentRow row{std::string(workflow_id), job.job_id, job.review_sha256,
                                 workflow.revision, base::now_rfc3339(ctx.clock)};
        if (auto written = write_running_enrichment_job(ctx.db, caller, row); !written) {
          return std::move(written).error();
        }
        json::Value details{json::Value::Object{}};
        details.set("external_disclosure_consent", true);
        details.set("indicator_count", static_cast<std::uint64_t>(body.ids.size()));
        details.set("job_id", job.job_id);
        // Read again: the list checked above only decided admission.
        details.set("providers", name_list(configured_providers(settings, ctx.clock)));
        if (auto audited = append_audit(ctx.db, std::string(workflow_id), caller,
                                        api::AuditAction::enrichment_request, workflow.revision,
                                        job.review_sha256, std::move(details), ctx.clock);
            !audited) {
          return std::move(audited).error();
        }
        if (auto committed = api::sql_or_internal(transaction->commit()); !committed) {
          return std::move(committed).error();
        }
        return job;
      });
}

ApiResult<json::Value> get_workflow_enrichment_blocking(base::SqliteConnection& db,
                                                        std::string_view workflow_id,
                                                        const http::PermitPool& permits,
                                                        const EnrichmentSettings& settings,
                                                        const base::Clock& clock) {
  // Under the store lock a free permit means no worker is left to finish a running row.
  if (permits.available() > 0) {
    if (auto repaired = fail_interrupted_enrichment(db, workflow_id, clock); !repaired) {
      return std::move(repaired).error();
    }
  }
  return workflow_enrichment_status(db, workflow_id, configured_providers(settings, clock));
}

json::Value started_enrichment_answer(std::string_view workflow_id, std::string_view job_id) {
  json::Value job{json::Value::Object{}};
  job.set("id", std::string(job_id));
  job.set("status", "running");
  json::Value answer{json::Value::Object{}};
  answer.set("job", std::move(job));
  answer.set("workflow_id", std::string(workflow_id));
  return answer;
}

void run_enrichment_worker(EnrichmentWorkerInput input) {
  http::PermitPool::Permit permit = std::move(input.job.permit);
  try {
    const EnrichmentOutcome outcome = look_up(input);
    // Stopped with the server before its last lookup: no finish, so the row stays running and
    // the next start fails it as cut short by the restart.
    const bool cut_short = input.stopping != nullptr && input.stopping->load() &&
                           !std::holds_alternative<model::ReputationReport>(outcome);
    if (cut_short) {
      input.store.reset();
      permit.release();
      return;
    }
    // An unusable store (poisoned lock) skips the finish; its answer is dropped either way and
    // a row left running is failed by the next status read. A finish that gave way to a request
    // (the database being locked by another process) is tried again a moment later, until the
    // server stops.
    for (bool gave_way = true; gave_way;) {
      gave_way = false;
      (void)input.store->with_worker_lock<void>(
          [&](http::TeamAccess& team) -> ApiResult<void> {
            base::SqliteConnection* db = team.database();
            if (db == nullptr) return ApiError::internal();
            auto finished =
                finish_enrichment_job(*db, input.workflow_id, input.job.job_id, input.job.actor,
                                      input.job.review_sha256, outcome, *input.clock);
            // Given back before the lock is, so that whoever reads the finished job can start
            // the next one: a start refused as busy after the status said done would be a wrong
            // answer.
            if (!input.store->worker_gave_way()) permit.release();
            return finished;
          },
          &gave_way);
      if (gave_way) {
        if (input.stopping != nullptr && input.stopping->load()) break;
        std::this_thread::sleep_for(kFinishRetryPause);
      }
    }
  } catch (...) {
    // Nothing of a failed finish is reported; the row stays running until it is repaired.
  }
  input.store.reset();
  permit.release();
}

void start_enrichment_worker(http::LongJobWorker& worker, EnrichmentWorkerInput input) {
  // A run can take minutes, so it holds none of the request threads. Refused (the server is
  // stopping, or no thread), the permit goes back with the dropped job and the next status
  // read, or the next start, fails the row it left running.
  auto held = std::make_shared<EnrichmentWorkerInput>(std::move(input));
  (void)worker.start([held](const std::atomic<bool>& stopping) {
    held->stopping = &stopping;
    run_enrichment_worker(std::move(*held));
  });
}

}  // namespace tallyport::server
