#include "server/agents/managed_runner.h"

#include <utility>

#include "server/agents/agent_queue.h"
#include "server/agents/agent_records.h"
#include "server/api/client_records.h"

namespace tallyport::server {

using api::ApiError;
using api::ApiResult;

namespace {

// Whatever the tick meets stays inside it; the lock's own failed state is one of those things.
// The runner takes the lock in a worker's turn, behind the requests that wait for it.
template <typename F>
void locked(http::SharedStore& store, F&& work, bool* gave_way = nullptr) {
  try {
    (void)store.with_worker_lock<bool>(
        [&](http::TeamAccess& team) -> ApiResult<bool> {
          ServerStore* whole = team.server_store();
          if (whole == nullptr) return ApiError::internal();
          work(*whole);
          return true;
        },
        gave_way);
  } catch (...) {
    // The store is left in its failed state; the runner keeps ticking and finds it so.
  }
}

}  // namespace

ApiResult<std::optional<ManagedClaim>> claim_next_managed_job(ServerStore& store,
                                                              const base::Clock& clock) {
  TP_TRY_ASSIGN(const std::optional<AgentJobRow> job, claim_agent_job(store.db, Claimant{}, clock));
  if (!job) return std::optional<ManagedClaim>();
  TP_TRY_ASSIGN(const AgentRow agent, load_agent(store.db, job->agent_id));
  auto context = api::read_context_snapshot(job->context_json);
  if (!context) {
    return api::unreadable_document_answer("agent_jobs", "context_json",
                                           api::row_key("id", job->id));
  }
  if (!job->lease_token || !agent.endpoint || !agent.model) return ApiError::internal();

  ManagedClaim claim;
  claim.job_id = job->id;
  claim.lease_token = *job->lease_token;
  agent_provider::ProviderCall& call = claim.call;
  if (agent.stored_api_key) {
    auto key = store.provider_keys.open(agent.user_id, *agent.stored_api_key);
    if (!key) {
      // Without its key the request cannot be sent; the job says why instead of waiting out
      // its lease.
      TP_TRY_STATUS(record_managed_job_failure(store.db, job->id, claim.lease_token,
                                               "invalid_credentials", kSealedKeyUnreadable, clock));
      return std::optional<ManagedClaim>();
    }
    call.api_key = std::move(*key);
  }
  call.endpoint = *agent.endpoint;
  call.model = *agent.model;
  call.system = std::move(context->system);
  call.messages.reserve(context->messages.size());
  for (api::ProviderMessage& m : context->messages) {
    call.messages.push_back({std::move(m.role), std::move(m.content)});
  }
  call.token_limit_field = agent.token_limit_field;
  call.max_output_tokens = agent.max_output_tokens;
  return std::optional<ManagedClaim>(std::move(claim));
}

void managed_runner_tick(http::SharedStore& store, const base::Clock& clock,
                         const ProviderClient& provider) {
  std::optional<ManagedClaim> claim;
  locked(store, [&](ServerStore& whole) {
    auto claimed = claim_next_managed_job(whole, clock);
    if (claimed) claim = std::move(*claimed);
  });
  if (!claim) return;

  const std::int64_t job_id = claim->job_id;
  const std::string lease_token = claim->lease_token;
  std::optional<agent_provider::ProviderOutcome> outcome;
  try {
    outcome = provider(std::move(claim->call));
  } catch (...) {
    // Recorded as nothing: the job ends when its lease passes.
  }
  claim.reset();
  if (!outcome) return;

  const auto record = [&](ServerStore& whole) {
    if (const auto* failure = std::get_if<agent_provider::ProviderFailure>(&*outcome)) {
      (void)record_managed_job_failure(whole.db, job_id, lease_token, failure->code,
                                       failure->message, clock);
      return;
    }
    const auto& reply = std::get<agent_provider::ChatCompletion>(*outcome);
    const ChatCompletion completion{reply.text, reply.model, reply.truncated};
    (void)complete_agent_job(whole.db, job_id, lease_token, std::nullopt, completion, clock);
  };
  // An outcome whose recording gave way to a request (the database being locked by another
  // process) is recorded later, a period apart, for as long as its lease could still hold.
  const auto recorded_by = std::chrono::steady_clock::now() + std::chrono::seconds(kLeaseSeconds);
  for (bool gave_way = true; gave_way;) {
    gave_way = false;
    locked(store, record, &gave_way);
    if (gave_way) {
      if (std::chrono::steady_clock::now() + kRunnerPeriod >= recorded_by) return;
      std::this_thread::sleep_for(kRunnerPeriod);
    }
  }
}

std::chrono::steady_clock::time_point next_tick_due(std::chrono::steady_clock::time_point start,
                                                    std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::time_point taken,
                                                    std::chrono::steady_clock::duration period) {
  if (taken - due <= kRunnerTolerance) return due + period;
  const auto elapsed = taken - start;
  return start + (elapsed / period + 1) * period;
}

ManagedAgentRunner::ManagedAgentRunner(std::shared_ptr<http::SharedStore> store,
                                       const base::Clock& clock, ProviderClient provider,
                                       std::chrono::steady_clock::duration period)
    : store_(std::move(store)), clock_(clock), provider_(std::move(provider)), period_(period) {}

ManagedAgentRunner::~ManagedAgentRunner() { stop(); }

void ManagedAgentRunner::start() {
  base::MutexLock lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void ManagedAgentRunner::stop() {
  // Taken out under the lock, so that a start on another thread cannot race the join, and a
  // second stop finds nothing left to join.
  std::thread thread;
  {
    base::MutexLock lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

std::uint64_t ManagedAgentRunner::ticks() const {
  base::MutexLock lock(mutex_);
  return ticks_;
}

void ManagedAgentRunner::run() {
  const auto start = std::chrono::steady_clock::now();
  auto due = start;
  for (;;) {
    {
      base::MutexLock lock(mutex_);
      while (!stopping_ && wake_.wait_until(mutex_, due)) {
      }
      if (stopping_) return;
      ++ticks_;
    }
    const auto taken = std::chrono::steady_clock::now();
    if (store_) managed_runner_tick(*store_, clock_, provider_);
    due = next_tick_due(start, due, taken, period_);
  }
}

}  // namespace tallyport::server
