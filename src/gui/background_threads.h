#pragma once

// The desktop's detached worker threads, counted. A worker owns everything it touches, so it
// may outlive the App; the program still waits for the count to reach zero before it returns,
// so no worker runs while the process tears down its global state (static tables, the TLS
// library's cleanup).

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tallyport::gui {

class BackgroundThreads {
 public:
  // Runs `work` on a new detached thread, named `name` when given (Linux keeps 15 bytes of
  // it). Throws std::system_error when no thread can be started; `work` is then dropped.
  template <typename F>
  void spawn(F work, std::string name = {}) {
    std::shared_ptr<State> state = state_;
    state->enter();
    try {
      std::thread([state, name = std::move(name),
                   job = std::optional<F>(std::move(work))]() mutable {
        if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        (*job)();
        job.reset();  // what the work owns goes before the count drops
        state->leave();
      }).detach();
    } catch (...) {
      state->leave();
      throw;
    }
  }

  // Blocks until every thread started here has finished its work.
  void wait_all() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

  int running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    void enter() {
      std::lock_guard lock(mutex);
      ++running;
    }
    void leave() {
      std::lock_guard lock(mutex);
      if (--running == 0) idle.notify_all();
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tallyport::gui
