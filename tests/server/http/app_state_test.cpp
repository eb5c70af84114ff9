/*
 * Runs a worker and a request against one SharedStore while a connection outside the store keeps
 * the database's write lock. Both try BEGIN IMMEDIATE and both fail, so what the test tells apart
 * is how long each one waits. The worker has to let go early and report it through its flag, while
 * the request has to sit out the whole busy timeout. Real threads, a real file and a steady clock
 * are used.
 */
#include "server/http/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::server::http {
namespace {

using Clock = std::chrono::steady_clock;

class OwnDatabase final : public TeamAccess {
 public:
  explicit OwnDatabase(base::SqliteConnection db) : db_(std::move(db)) {}
  api::ApiResult<std::string> authenticate_request(const Headers&) override {
    return std::string("u1");
  }
  base::SqliteConnection* database() override { return &db_; }

 private:
  base::SqliteConnection db_;
};

base::SqliteConnection open(const std::filesystem::path& path) {
  auto db = base::SqliteConnection::open(
      path.string(), base::sqlite_open::kReadWrite | base::sqlite_open::kCreate);
  if (!db) throw std::runtime_error(db.error().to_string());
  return std::move(*db);
}

// With the database locked by another connection, a worker's wait for it ends as soon as a
// request waits for the store, and the worker learns that it gave way; a request's own wait
// lasts its busy timeout whatever waits behind it.
TEST(SharedStoreIntegrationTest, AWorkerWaitingForALockedDatabaseGivesWayToARequest) {
  tallyport::testing::ScratchDir dir("tallyport-store-turns-");
  const auto path = dir.path() / "team.sqlite3";
  base::SqliteConnection outside = open(path);
  ASSERT_OK(outside.execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x)"));
  SharedStore store(std::make_unique<OwnDatabase>(open(path)));
  // This transaction is not ended in the test, so no later BEGIN IMMEDIATE on the file can
  // succeed.
  ASSERT_OK(outside.execute("BEGIN IMMEDIATE"));

  std::atomic<bool> worker_waits{false};
  bool gave_way = false;
  Clock::duration worker_held{};
  std::thread worker([&] {
    (void)store.with_worker_lock<void>(
        [&](TeamAccess& team) -> api::ApiResult<void> {
          const auto start = Clock::now();
          worker_waits = true;
          const auto begun = team.database()->execute("BEGIN IMMEDIATE");
          worker_held = Clock::now() - start;
          EXPECT_FALSE(begun.has_value());
          return {};
        },
        &gave_way);
  });
  while (!worker_waits) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The worker raises its flag just before it executes the statement; the pause gives it time to
  // be inside the wait when the request comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto asked = Clock::now();
  Clock::duration request_waited{};
  (void)store.with_lock<void>([&](TeamAccess& team) -> api::ApiResult<void> {
    request_waited = Clock::now() - asked;
    const auto start = Clock::now();
    EXPECT_FALSE(team.database()->execute("BEGIN IMMEDIATE").has_value());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kTeamBusyTimeoutMs));
    return {};
  });
  // The worker writes gave_way and worker_held without a lock, so they may be read only after the
  // join.
  worker.join();
  EXPECT_TRUE(gave_way);
  EXPECT_LT(request_waited, std::chrono::seconds(1));
  EXPECT_LT(worker_held, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tallyport::server::http
