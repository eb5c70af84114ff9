#pragma once

// One long-lived, named worker thread that runs the jobs posted to it one after another, in the
// order they came. The thread starts with the first job; `stop` (or the destructor) lets the job
// that runs finish, drops those still queued and joins the thread. A job owns what it touches,
// so stopping never waits on anything but the one job in hand.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace tallyport::gui {

class SerialWorker {
 public:
  // `name` names the thread (Linux keeps 15 bytes of it).
  explicit SerialWorker(std::string name) : name_(std::move(name)) {}
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  ~SerialWorker() { stop(); }

  // Queues `job`. False, with the job dropped, once stopped or when the thread cannot start.
  bool post(std::function<void()> job);

  // Ends the worker: the job in hand finishes, the queued ones are dropped, the thread is
  // joined. Later posts are refused.
  void stop();

 private:
  void run();

  std::string name_;
  base::Mutex mutex_;
  base::CondVar wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Started under `mutex_` by the first post; `stop` joins it without the mutex, which the
  // thread needs, once `stopping_` refuses the posts that could start it.
  std::optional<std::thread> thread_;
};

}  // namespace tallyport::gui
