#pragma once

// The server's own worker for managed agents: every 750 ms it claims the oldest queued managed
// job under the store lock, asks the agent's provider without the lock, and records the answer
// or the failure under the lock again. One job at a time; it reports nothing itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "agent_provider/chat_completions.h"
#include "base/mutex.h"
#include "base/time.h"
#include "server/api/api_error.h"
#include "server/http/app_state.h"
#include "server/store/server_store.h"

namespace tallyport::server {

inline constexpr std::chrono::milliseconds kRunnerPeriod{750};
// A tick taken this late still counts as on time.
inline constexpr std::chrono::milliseconds kRunnerTolerance{5};

// The text a job fails with when its agent's stored key cannot be opened with the server's key
// file (lost or replaced): the administrator has to save the key again.
inline constexpr std::string_view kSealedKeyUnreadable =
    "The saved provider key could not be decrypted on this server. Replace it in Agents.";

struct ManagedClaim {
  std::int64_t job_id = 0;
  std::string lease_token;
  agent_provider::ProviderCall call;
};

// Claims the oldest queued managed job and builds its request from the job's frozen context and
// the agent's current settings; none when there is no work. The store lock is held.
api::ApiResult<std::optional<ManagedClaim>> claim_next_managed_job(ServerStore& store,
                                                                   const base::Clock& clock);

using ProviderClient =
    std::function<agent_provider::ProviderOutcome(agent_provider::ProviderCall call)>;

// One tick: claim, call without the lock, record. Drops every error; never throws.
void managed_runner_tick(http::SharedStore& store, const base::Clock& clock,
                         const ProviderClient& provider);

// When the tick after one due at `due` and taken at `taken` is due, on the grid of `period`
// from `start`: one period on when it was taken on time, else the first grid point after it
// was taken (the ticks missed meanwhile are not made up).
std::chrono::steady_clock::time_point next_tick_due(std::chrono::steady_clock::time_point start,
                                                    std::chrono::steady_clock::time_point due,
                                                    std::chrono::steady_clock::time_point taken,
                                                    std::chrono::steady_clock::duration period);

// The runner's one thread, ticking from `start` until `stop`. A tick that is running when the
// runner stops runs to its end first.
class ManagedAgentRunner {
 public:
  ManagedAgentRunner(std::shared_ptr<http::SharedStore> store, const base::Clock& clock,
                     ProviderClient provider,
                     std::chrono::steady_clock::duration period = kRunnerPeriod);
  ~ManagedAgentRunner();
  ManagedAgentRunner(const ManagedAgentRunner&) = delete;
  ManagedAgentRunner& operator=(const ManagedAgentRunner&) = delete;

  void start();
  void stop();
  // Ticks begun so far.
  std::uint64_t ticks() const;

 private:
  void run();

  std::shared_ptr<http::SharedStore> store_;
  const base::Clock& clock_;
  ProviderClient provider_;
  std::chrono::steady_clock::duration period_;
  mutable base::Mutex mutex_;
  base::CondVar wake_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::uint64_t ticks_ GUARDED_BY(mutex_) = 0;
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace tallyport::server
