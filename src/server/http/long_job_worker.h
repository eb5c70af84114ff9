#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "base/mutex.h"

namespace tallyport::server::http {

// The server's one named thread for long work that runs beside the requests and holds none of
// their threads (a reputation lookup can take minutes): one job at a time, started when asked,
// told to stop and joined when the server stops, so no job outlives the server it writes to.
class LongJobWorker {
 public:
  // `stopping` turns true when the server stops; the job checks it between its steps.
  using Job = std::function<void(const std::atomic<bool>& stopping)>;

  LongJobWorker() = default;
  ~LongJobWorker() { stop(); }
  LongJobWorker(const LongJobWorker&) = delete;
  LongJobWorker& operator=(const LongJobWorker&) = delete;

  // Runs `job` on the worker's thread once the previous job has ended. False, and the job is
  // dropped unrun, when the server is stopping or no thread can be made.
  bool start(Job job);
  // Tells a running job to stop and waits for it; later starts are refused.
  void stop();

 private:
  base::Mutex mutex_;
  std::thread thread_ GUARDED_BY(mutex_);
  std::atomic<bool> stopping_{false};
};

}  // namespace tallyport::server::http
