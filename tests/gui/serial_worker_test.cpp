/*
 * Exercises a worker that runs posted jobs one after another on a thread of its own, and shows
 * what stopping it does to the running job and to the queue. The jobs write plain locals of the
 * test without a lock, so the checks read those locals after a join has ordered the writes.
 */
#include "gui/serial_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/app_fixture.h"

namespace tallyport::gui {
namespace {

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(SerialWorkerTest, JobsRunInTurnOnOneNamedThreadThatStopJoins) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::string name;
  {
    SerialWorker worker("team-requests");
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(worker.post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
        name = thread_name();
      }));
    }
    // Stopping drops queued jobs, so the scope stays open until this sixth job, queued last, has
    // run.
    testing::Gate done;
    ASSERT_TRUE(worker.post([&] { done.release(); }));
    done.wait();
  }  // joined here
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(threads.size(), 5u);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  for (const std::thread::id& id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_EQ(name, "team-requests");
}

TEST(SerialWorkerTest, StopFinishesTheJobInHandAndDropsTheQueued) {
  SerialWorker worker("team-requests");
  testing::Gate started;
  testing::Gate go_on;
  bool finished = false;
  // The use count serves as a probe: the job's captured copy raises it to 2, and dropping the job
  // brings it back to 1.
  auto queued = std::make_shared<int>(0);
  ASSERT_TRUE(worker.post([&] {
    started.release();
    go_on.wait();
    finished = true;
  }));
  started.wait();
  bool queued_ran = false;
  ASSERT_TRUE(worker.post([&queued_ran, queued] { queued_ran = true; }));
  std::thread stopper([&] { worker.stop(); });
  // The queued job is dropped, with what it holds, before the one in hand ends.
  while (queued.use_count() > 1) std::this_thread::yield();
  go_on.release();
  stopper.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(worker.post([] {}));
}

}  // namespace
}  // namespace tallyport::gui
