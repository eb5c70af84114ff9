#pragma once

// The desktop's short-lived worker threads, counted and joined. A worker owns everything it
// touches, so it may outlive the App; the program still waits for all of them before it
// returns, so no worker runs while the process tears down its global state (static tables, the
// TLS library's cleanup). Each thread is joined: by the next start once it has finished, else
// by `wait_all` or the destructor.

#include <pthread.h>

#include <atomic>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/mutex.h"

namespace tallyport::gui {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  ~BackgroundThreads() { wait_all(); }

  // Runs `work` on a new thread, named `name` when given (Linux keeps 15 bytes of it). Throws
  // std::system_error when no thread can be started; `work` is then dropped.
  template <typename F>
  void spawn(F work, std::string name = {}) {
    const base::MutexLock lock(mutex_);
    join_finished();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    running_->fetch_add(1);
    try {
      threads_.push_back(Thread{std::thread([running = running_, finished, name = std::move(name),
                                             job = std::optional<F>(std::move(work))]() mutable {
                                  if (!name.empty()) {
                                    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                                  }
                                  (*job)();
                                  job.reset();  // what the work owns goes before the count drops
                                  running->fetch_sub(1);
                                  finished->store(true);
                                }),
                                finished});
    } catch (...) {
      running_->fetch_sub(1);
      throw;
    }
  }

  // Blocks until every thread started here, also while waiting, has finished, and joins it.
  void wait_all() {
    for (;;) {
      std::list<Thread> started;
      {
        const base::MutexLock lock(mutex_);
        started.swap(threads_);
      }
      if (started.empty()) return;
      for (Thread& thread : started) thread.thread.join();
    }
  }

  int running() const { return running_->load(); }

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void join_finished() REQUIRES(mutex_) {
    for (auto at = threads_.begin(); at != threads_.end();) {
      if (at->finished->load()) {
        at->thread.join();
        at = threads_.erase(at);
      } else {
        ++at;
      }
    }
  }

  base::Mutex mutex_;
  std::list<Thread> threads_ GUARDED_BY(mutex_);
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tallyport::gui
