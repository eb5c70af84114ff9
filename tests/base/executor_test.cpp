#include "base/executor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/parallel.h"

namespace tallyport::base {
namespace {

// Forks `fan` tasks that each fork again, `depth` levels deep, every level waiting for its own:
// far more waiting tasks than workers. Returns the leaves reached.
std::size_t fork_tree(Executor& executor, int depth, int fan) {
  if (depth == 0) return 1;
  std::vector<std::size_t> leaves(static_cast<std::size_t>(fan), 0);
  TaskGroup group(executor);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    group.run([&, i] { leaves[i] = fork_tree(executor, depth - 1, fan); });
  }
  group.wait();
  return std::accumulate(leaves.begin(), leaves.end(), std::size_t{0});
}

TEST(ExecutorTest, NestedForkJoinFinishesOnAnyNumberOfWorkers) {
  for (std::size_t workers : {0u, 1u, 3u, 8u}) {
    Executor executor(workers);
    EXPECT_EQ(executor.concurrency(), workers + 1);
    EXPECT_EQ(fork_tree(executor, 5, 4), 1024u) << workers << " workers";
  }
}

// Under taskset or a cpuset the process may use fewer cores than the machine has, and runs
// one thread per core it is given. Each case narrows a thread of its own to the first
// `cores` CPUs the test may use.
TEST(ExecutorTest, CoresFollowTheCpuAffinity) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  EXPECT_EQ(Executor::usable_cores(), cpus.size());
  for (std::size_t cores : {std::size_t{1}, std::size_t{2}}) {
    if (cores > cpus.size()) continue;
    std::size_t seen_cores = 0, seen_workers = 0;
    std::thread narrowed([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < cores; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
      seen_cores = Executor::usable_cores();
      seen_workers = Executor::machine_workers();
    });
    narrowed.join();
    EXPECT_EQ(seen_cores, cores);
    EXPECT_EQ(seen_workers, cores - 1);
  }
}

// Every worker is held by a task that waits for the test itself; work handed out then still
// finishes, on the thread that waits for it.
TEST(ExecutorTest, WaitingRunsTasksNoWorkerHasBegun) {
  Executor executor(2);
  std::latch holding(2);
  std::latch release(1);
  TaskGroup held(executor);
  for (int i = 0; i < 2; ++i) {
    held.run([&] {
      holding.count_down();
      release.wait();
    });
  }
  holding.wait();

  std::vector<std::thread::id> ran_on(5);
  TaskGroup group(executor);
  for (auto& id : ran_on) group.run([&id] { id = std::this_thread::get_id(); });
  group.wait();
  for (const auto& id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());

  Future<std::string> later = submit(executor, [] { return std::string("value"); });
  EXPECT_EQ(later.get(), "value");
  EXPECT_FALSE(later.valid());

  std::vector<int> counted(1000, 0);
  for_each_index(executor, counted.size(), 7, [&](std::size_t i) { ++counted[i]; });
  EXPECT_EQ(std::count(counted.begin(), counted.end(), 1), 1000);
  release.count_down();
  held.wait();
}

// Three tasks each wait for all three to have started: the workers run them side by side. An
// executor that ran them one after another fails after a bounded wait instead of hanging.
TEST(ExecutorTest, WorkersRunTasksSideBySide) {
  Executor executor(3);
  struct Meeting {
    Mutex mutex;
    CondVar arrived_changed;
    int arrived GUARDED_BY(mutex) = 0;
    int met GUARDED_BY(mutex) = 0;
  } meeting;
  TaskGroup group(executor);
  for (int i = 0; i < 3; ++i) {
    group.run([&] {
      const MutexLock lock(meeting.mutex);
      ++meeting.arrived;
      meeting.arrived_changed.notify_all();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (meeting.arrived < 3) {
        if (!meeting.arrived_changed.wait_until(meeting.mutex, deadline)) break;
      }
      if (meeting.arrived == 3) ++meeting.met;
    });
  }
  group.wait();
  const MutexLock lock(meeting.mutex);
  EXPECT_EQ(meeting.met, 3) << meeting.met << " of three tasks on three workers saw the other "
                            << "two start within 10 seconds of their own start";
}

TEST(ExecutorTest, FailuresReachTheWaiterAfterEveryTaskRan) {
  Executor executor(2);
  std::atomic<int> ran{0};
  TaskGroup group(executor);
  for (int i = 0; i < 6; ++i) {
    group.run([&, i] {
      ++ran;
      if (i == 2 || i == 4) throw std::runtime_error("task " + std::to_string(i));
    });
  }
  try {
    group.wait();
    ADD_FAILURE() << "no failure reached the waiter";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "task 2");
  }
  EXPECT_EQ(ran.load(), 6);
  // The group is empty and usable again.
  group.run([&] { ++ran; });
  group.wait();
  EXPECT_EQ(ran.load(), 7);

  Future<int> failing = submit(executor, []() -> int { throw std::runtime_error("no value"); });
  EXPECT_THROW((void)failing.get(), std::runtime_error);
}

// A group left without waiting still runs and waits for all its tasks (they run for what they
// do); a future left unread waits for its function if it has begun and never runs it if not.
TEST(ExecutorTest, DroppedWork) {
  Executor executor(1);
  std::atomic<int> ran{0};
  {
    TaskGroup group(executor);
    for (int i = 0; i < 4; ++i) group.run([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 4);

  std::latch begun(1);
  std::latch release(1);
  {
    Future<int> unread = submit(executor, [&] {
      begun.count_down();
      release.wait();
      return ++ran;
    });
    begun.wait();
    // The worker is busy with `unread`: these two have not begun when they are dropped.
    Future<int> never = submit(executor, [&] { return ran += 100; });
    Future<int> replaced = submit(executor, [&] { return ran += 1000; });
    replaced = submit(executor, [&] { return ran.load() * 10; });
    never = Future<int>();
    EXPECT_FALSE(never.valid());
    EXPECT_EQ(replaced.get(), 40);
    release.count_down();
  }
  EXPECT_EQ(ran.load(), 5);
}

TEST(ParallelTest, ForEachIndexVisitsEveryIndexOnce) {
  Executor executor(3);
  struct Case {
    std::size_t count, grain;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 64}, Case{5, 0}, Case{1000, 1}, Case{100001, 64}}) {
    std::vector<std::atomic<int>> visits(c.count);
    for_each_index(executor, c.count, c.grain, [&](std::size_t i) { ++visits[i]; });
    std::size_t once = 0;
    for (const auto& v : visits) once += v.load() == 1 ? 1 : 0;
    EXPECT_EQ(once, c.count) << c.count << " by " << c.grain;
  }
  EXPECT_THROW(for_each_index(executor, 100, 1,
                              [](std::size_t i) {
                                if (i == 57) throw std::bad_alloc();
                              }),
               std::bad_alloc);
}

}  // namespace
}  // namespace tallyport::base
