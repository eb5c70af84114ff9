#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/mutex.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/api_error.h"
#include "server/http/error_log.h"
#include "server/http/long_job_worker.h"
#include "server/http/permits.h"
#include "server/store/team_database.h"
#include "server/workflows/published_feed.h"
#include "server/workflows/release_ahead.h"
#include "server/workflows/workflow_memo.h"

namespace tallyport::server {
struct ServerStore;
struct EnrichmentSettings;
}  // namespace tallyport::server

namespace tallyport::server::http {

// Every header of a request, in order, names as sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The database side of the server as the HTTP layer sees it. Every call runs on the
// blocking pool with the store lock held.
class TeamAccess {
 public:
  virtual ~TeamAccess() = default;
  // The request guard's authentication of an /api request, admitting any account that may
  // use the API at all; the account's id.
  virtual api::ApiResult<std::string> authenticate_request(const Headers& headers) = 0;
  // The team database, for the operations' own work; none where a test stands in.
  virtual base::SqliteConnection* database() { return nullptr; }
  // The whole store, in-memory tables included; none where a test stands in.
  virtual ServerStore* server_store() { return nullptr; }
  // Upkeep that no answer waits for and that needs nothing of any request: run after a job's
  // answer has been handed back, without the store lock, by one thread at a time. It must touch
  // nothing that the calls above use.
  virtual void tidy() {}
};

// The value behind the one store lock. A job that throws while holding the lock leaves it
// poisoned: from then on every caller gets 500 and the health probe reports unavailable,
// since the database may hold a half-done change.
//
// Requests and the server's own workers (the managed-agent runner, the end of an enrichment)
// take turns at the lock, requests first: a worker lets the requests that wait for the lock when
// it comes go before it, and a worker that holds the lock gives up a wait for the database
// (locked by another process) as soon as a request waits. So a request never waits behind a
// worker's waits for the database, only through its own, which end after one busy timeout.
class SharedStore {
 public:
  explicit SharedStore(std::unique_ptr<TeamAccess> access) : access_(std::move(access)) {
    if (base::SqliteConnection* db = access_->database()) {
      // Cannot fail on an open connection; a store without it would only wait as SQLite does.
      (void)db->set_busy_timeout(std::chrono::milliseconds(kTeamBusyTimeoutMs),
                                 [turns = turns_] { return turns->worker_gives_way(); });
    }
  }

  // A request's turn.
  template <typename T, typename F>
  api::ApiResult<T> with_lock(F&& work) {
    turns_->arrived.fetch_add(1);
    base::MutexLock lock(mutex_);
    turns_->served.fetch_add(1);
    requests_served_.notify_all();
    return run<T>(std::forward<F>(work));
  }

  // A worker's turn, after the requests that wait when it comes. `gave_way` (where given) learns
  // whether a wait for the database ended early for a request, so that the worker can try again
  // later.
  template <typename T, typename F>
  api::ApiResult<T> with_worker_lock(F&& work, bool* gave_way = nullptr) {
    base::MutexLock lock(mutex_);
    // As many turns as there were requests waiting: later ones cannot keep a worker out.
    const std::uint64_t ahead = turns_->arrived.load();
    while (turns_->served.load() < ahead) requests_served_.wait(mutex_);
    turns_->gave_way.store(false);
    turns_->hold_started.store(std::chrono::steady_clock::now().time_since_epoch().count());
    turns_->worker_holds.store(true);
    struct Release {
      StoreTurns& turns;
      bool* gave_way;
      ~Release() {
        turns.worker_holds.store(false);
        if (gave_way != nullptr) *gave_way = turns.gave_way.load();
      }
    } release{*turns_, gave_way};
    return run<T>(std::forward<F>(work));
  }

  // While a worker holds the lock: whether one of its waits for the database has ended early
  // for a request so far.
  bool worker_gave_way() const { return turns_->gave_way.load(); }

  bool poisoned() const { return poisoned_.load(); }

  // The store's upkeep, beside the jobs rather than between them: it never takes the store
  // lock, so no request waits for it. A call while the upkeep runs returns at once; nothing on
  // a poisoned store.
  void tidy() {
    if (!upkeep_mutex_.try_lock()) return;
    base::MutexLock upkeep(upkeep_mutex_, std::adopt_lock);
    if (poisoned_.load()) return;
    try {
      access_for_upkeep().tidy();
    } catch (...) {
      poisoned_.store(true);
    }
  }

 private:
  // Shared with the connection's busy handler, which asks it on the thread that holds the lock.
  struct StoreTurns {
    // Requests that came for the lock, and those of them that got it.
    std::atomic<std::uint64_t> arrived{0};
    std::atomic<std::uint64_t> served{0};
    std::atomic<bool> worker_holds{false};
    // When the worker's hold began, in steady-clock ticks.
    std::atomic<std::chrono::steady_clock::rep> hold_started{0};
    std::atomic<bool> gave_way{false};

    // A worker's waits for the database end when a request waits, and when they would keep the
    // lock past one busy timeout in all.
    bool worker_gives_way() {
      if (!worker_holds.load()) return false;
      if (served.load() < arrived.load()) {
        gave_way.store(true);
        return true;
      }
      const std::chrono::steady_clock::duration held(
          std::chrono::steady_clock::now().time_since_epoch().count() - hold_started.load());
      return held >= std::chrono::milliseconds(kTeamBusyTimeoutMs);
    }
  };

  template <typename T, typename F>
  api::ApiResult<T> run(F&& work) REQUIRES(mutex_) {
    if (poisoned_.load()) {
      return api::ApiError::internal(base::Error(
          "The store is unusable after a job failed while holding it", base::ErrorKind::internal));
    }
    try {
      return work(*access_);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
  }

  base::Mutex mutex_;  // the store lock
  base::CondVar requests_served_;
  std::shared_ptr<StoreTurns> turns_ = std::make_shared<StoreTurns>();
  base::Mutex upkeep_mutex_;  // one upkeep at a time
  std::atomic<bool> poisoned_{false};
  std::unique_ptr<TeamAccess> access_ PT_GUARDED_BY(mutex_);

  // The access without the store lock, for its upkeep alone, which by TeamAccess::tidy's
  // contract touches nothing that the jobs use.
  TeamAccess& access_for_upkeep() REQUIRES(upkeep_mutex_) NO_THREAD_SAFETY_ANALYSIS {
    return *access_;
  }
};

// The shared state that every handler and the request guard hold a copy of.
struct AppState {
  std::shared_ptr<SharedStore> store;
  std::string public_origin;
  std::vector<std::string> allowed_hosts;
  std::shared_ptr<PermitPool> auth_permits = PermitPool::create(8);
  std::shared_ptr<PermitPool> request_permits = PermitPool::create(8);
  std::shared_ptr<PermitPool> enrichment_permit = PermitPool::create(1);
  // Each account's part of `auth_permits` (and so of the request permits its requests use).
  std::shared_ptr<CallerShares> caller_shares = CallerShares::create(kPermitsPerCaller);
  // Where the enrichment lookups find their keys and providers; set when the state is opened.
  std::shared_ptr<const EnrichmentSettings> enrichment;
  // The server's one clock, borrowed for as long as the server runs.
  const base::Clock* clock = nullptr;
  // Where the routes run the parallel parts of their work (the process's executor, beside the
  // server's own pool of request threads), borrowed for as long as the server runs.
  base::Executor* executor = nullptr;
  // Elapsed time for the collaboration windows and expiries.
  const base::MonotonicClock* monotonic = &base::steady_clock();
  // What re-analysing shared workflows has taught the server; used under the store lock.
  std::shared_ptr<WorkflowMemo> workflow_memo = std::make_shared<WorkflowMemo>();
  // The feed members' ETags of the releases served so far; used under the store lock.
  std::shared_ptr<FeedTags> feed_tags = std::make_shared<FeedTags>();
  // The releases made ahead of their publication, on `executor`; none: each publication makes
  // its own.
  std::shared_ptr<ReleasesAhead> releases_ahead;
  // The thread of the enrichment lookups, stopped and joined when the server stops.
  std::shared_ptr<LongJobWorker> long_jobs = std::make_shared<LongJobWorker>();
  // Where the causes of 500 answers go: the server's error stream.
  std::shared_ptr<InternalErrorLog> error_log = std::make_shared<InternalErrorLog>(std::cerr);
};

}  // namespace tallyport::server::http
