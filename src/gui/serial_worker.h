#pragma once

// One long-lived, named worker thread that runs the jobs posted to it one after another, in the
// order they came. The thread starts with the first job; `stop` (or the destructor) lets the job
// that runs finish, drops those still queued and joins the thread. A job owns what it touches,
// so stopping never waits on anything but the one job in hand.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::optional<std::thread> thread_;
};

}  // namespace tallyport::gui
