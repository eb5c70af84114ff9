#pragma once

// The threads a process does its parallel work on. The program's entry makes one `Executor`
// and hands it down beside the clock; no other code starts threads for a share of its work.
//
// Work is given as tasks. A task handed to the executor runs on one of its workers, or, when
// the thread that waits for it finds it not yet begun, on that thread: waiting never needs a
// free worker, so a task may hand out and wait for tasks of its own at any depth, and a busy
// executor only makes work run on fewer threads. The one rule: a task may wait for its own
// tasks, or for what a thread already running will do, never for a task to begin.

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace tallyport::base {

namespace internal {

// One task: begun once, by a worker or by the thread that waits for it.
class Task {
 public:
  virtual ~Task() = default;
  // Runs the task here unless another thread has begun it; true when it ran here.
  bool run_if_not_begun() {
    bool expected = false;
    if (!begun_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    try {
      call();
    } catch (...) {
      failure_ = std::current_exception();
    }
    return true;
  }
  // Makes sure the task never runs unless it has begun; true when it had not.
  bool cancel_if_not_begun() {
    bool expected = false;
    return begun_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  // Read only after the task is done.
  std::exception_ptr failure() const { return failure_; }

  // Guarded by the mutex of the executor that runs the task, which the analysis cannot name
  // from here: only Executor::mark_done and wait_done touch it, holding that mutex.
  bool done = false;

 private:
  virtual void call() = 0;
  std::atomic<bool> begun_{false};
  std::exception_ptr failure_;
};

template <typename F>
class TaskOf final : public Task {
 public:
  template <typename G>
  explicit TaskOf(G&& g) : f_(std::forward<G>(g)) {}

 private:
  void call() override { f_(); }
  F f_;
};

}  // namespace internal

class Executor {
 public:
  // Starts `workers` threads. With none, every task runs on the thread that waits for it.
  explicit Executor(std::size_t workers);
  // Waits for the tasks already begun; every task is waited for by its owner before this.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The cores the calling thread may run on (its CPU affinity), at least one.
  static std::size_t usable_cores();
  // One worker fewer than the process may use cores: the thread that hands out a share of work
  // does a share itself, so a command runs at most one thread per core it is given.
  static std::size_t machine_workers();

  std::size_t workers() const { return threads_.size(); }
  // The threads that can work on one piece of work at once: the workers and its caller.
  std::size_t concurrency() const { return threads_.size() + 1; }

  // For the task types below.
  void start(std::shared_ptr<internal::Task> task);
  // Runs `task` here if it has not begun, else waits until it is done.
  void finish(internal::Task& task);
  // Runs `task` here if it has not begun; true when it did.
  bool run_here(internal::Task& task);
  // Keeps `task` from beginning, or waits until it is done where it has begun.
  void drop(internal::Task& task);
  // Waits until `task` is done, wherever it runs.
  void wait_done(internal::Task& task);

 private:
  void work() EXCLUDES(mutex_);
  void mark_done(internal::Task& task) EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar queued_;  // a task to take, or the end
  CondVar done_;    // a task ended
  std::deque<std::shared_ptr<internal::Task>> queue_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

// Tasks run together and waited for together: fork and join. Used from one thread at a time.
class TaskGroup {
 public:
  explicit TaskGroup(Executor& executor) : executor_(executor) {}
  // Waits for every task; their failures are then dropped (call `wait` to see them).
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  Executor& executor() const { return executor_; }

  template <typename F>
  void run(F&& f) {
    auto task = std::make_shared<internal::TaskOf<std::decay_t<F>>>(std::forward<F>(f));
    tasks_.push_back(task);
    executor_.start(std::move(task));
  }

  // Runs here every task of the group that no worker has begun, then waits for the others.
  // The first failure of a task (in the order they were run) is thrown here.
  void wait();

 private:
  Executor& executor_;
  std::vector<std::shared_ptr<internal::Task>> tasks_;
};

// The result of one function run on an executor, like the future of `std::async`.
template <typename T>
class Future {
  static_assert(!std::is_void_v<T>, "a task without a value runs in a TaskGroup");

 public:
  Future() = default;
  Future(Future&&) noexcept = default;
  Future& operator=(Future&& other) noexcept {
    if (this != &other) {
      settle();
      executor_ = other.executor_;
      state_ = std::move(other.state_);
    }
    return *this;
  }
  // Waits for the function where it has begun; one that has not begun never runs.
  ~Future() { settle(); }

  bool valid() const { return state_ != nullptr; }

  // The function's value (or its exception), running it here if no worker has begun it.
  T get() {
    std::shared_ptr<State> state = std::move(state_);
    executor_->finish(*state);
    if (state->failure()) std::rethrow_exception(state->failure());
    return std::move(*state->value);
  }

  template <typename F>
  friend Future<std::invoke_result_t<std::decay_t<F>&>> submit(Executor& executor, F&& f);

 private:
  struct State : internal::Task {
    virtual ~State() = default;
    std::optional<T> value;
  };
  template <typename F>
  struct StateOf final : State {
    template <typename G>
    explicit StateOf(G&& g) : f(std::forward<G>(g)) {}
    void call() override { this->value.emplace(f()); }
    F f;
  };

  void settle() {
    if (state_ != nullptr) executor_->drop(*std::exchange(state_, nullptr));
  }

  Executor* executor_ = nullptr;
  std::shared_ptr<State> state_;
};

// Runs `f()` on `executor`; its value comes from the future's `get`.
template <typename F>
Future<std::invoke_result_t<std::decay_t<F>&>> submit(Executor& executor, F&& f) {
  using T = std::invoke_result_t<std::decay_t<F>&>;
  using StateOf = typename Future<T>::template StateOf<std::decay_t<F>>;
  Future<T> future;
  future.executor_ = &executor;
  auto state = std::make_shared<StateOf>(std::forward<F>(f));
  future.state_ = state;
  executor.start(std::move(state));
  return future;
}

}  // namespace tallyport::base
