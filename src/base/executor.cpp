#include "base/executor.h"

#include <sched.h>

#include <cerrno>

#include "base/interrupt.h"

namespace tallyport::base {

Executor::Executor(std::size_t workers) {
  threads_.reserve(workers);
  for (std::size_t t = 0; t < workers; ++t) {
    threads_.emplace_back([this] {
      leave_interruptions_to_other_threads();
      work();
    });
  }
}

Executor::~Executor() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::size_t Executor::usable_cores() {
  // The CPUs this thread may run on: fewer than the machine's under taskset or a container's
  // cpuset. The set is grown for machines with more CPUs than the default one can name.
  for (int cpus = CPU_SETSIZE; cpus <= 1 << 16; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const bool read = sched_getaffinity(0, bytes, set) == 0;
    const int count = read ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (count > 0) return static_cast<std::size_t>(count);
    if (read || errno != EINVAL) break;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

std::size_t Executor::machine_workers() { return usable_cores() - 1; }

void Executor::start(std::shared_ptr<internal::Task> task) {
  // Without workers the task waits for its owner, who runs it.
  if (threads_.empty()) return;
  {
    MutexLock lock(mutex_);
    queue_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void Executor::work() {
  for (;;) {
    std::shared_ptr<internal::Task> task;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) queued_.wait(mutex_);
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task its owner has already run here is only dropped.
    if (task->run_if_not_begun()) mark_done(*task);
  }
}

void Executor::mark_done(internal::Task& task) {
  {
    MutexLock lock(mutex_);
    task.done = true;
  }
  done_.notify_all();
}

void Executor::wait_done(internal::Task& task) {
  MutexLock lock(mutex_);
  while (!task.done) done_.wait(mutex_);
}

bool Executor::run_here(internal::Task& task) {
  if (!task.run_if_not_begun()) return false;
  mark_done(task);
  return true;
}

void Executor::drop(internal::Task& task) {
  if (task.cancel_if_not_begun()) {
    mark_done(task);
  } else {
    wait_done(task);
  }
}

void Executor::finish(internal::Task& task) {
  if (!run_here(task)) wait_done(task);
}

TaskGroup::~TaskGroup() {
  for (auto& task : tasks_) executor_.finish(*task);
}

void TaskGroup::wait() {
  // The tasks not yet begun first, so that those begun elsewhere run on meanwhile.
  for (auto& task : tasks_) executor_.run_here(*task);
  std::exception_ptr failure;
  for (auto& task : tasks_) {
    executor_.wait_done(*task);
    if (!failure) failure = task->failure();
  }
  tasks_.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tallyport::base
