/*
 * Runs posted jobs on one thread, passing them through a queue guarded by `mutex_`. Posting wakes
 * the thread, and stopping sets a flag that it checks before taking another job.
 */
#include "gui/serial_worker.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace tallyport::gui {

bool SerialWorker::post(std::function<void()> job) {
  {
    const base::MutexLock lock(mutex_);
    if (stopping_) return false;
    if (!thread_) {
      try {
        thread_.emplace([this] { run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void SerialWorker::stop() {
  std::deque<std::function<void()>> dropped;
  {
    const base::MutexLock lock(mutex_);
    stopping_ = true;
    // Swapping the jobs out lets their destructors run without the mutex held.
    dropped.swap(jobs_);
  }
  wake_.notify_one();
  // The queued jobs go here, on the caller's thread, before the join.
  dropped.clear();
  if (thread_ && thread_->joinable()) thread_->join();
}

void SerialWorker::run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> job;
    {
      const base::MutexLock lock(mutex_);
      while (!stopping_ && jobs_.empty()) wake_.wait(mutex_);
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the mutex, so `post` and `stop` can take it meanwhile.
    job();
  }
}

}  // namespace tallyport::gui
