#include "server/http/long_job_worker.h"

#include <system_error>
#include <utility>

namespace tallyport::server::http {

bool LongJobWorker::start(Job job) {
  base::MutexLock lock(mutex_);
  if (stopping_.load()) return false;
  // A job gives its permit back just before it ends, so the next one may come while the
  // previous thread is still on its way out.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this, job = std::move(job)] { job(stopping_); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void LongJobWorker::stop() {
  stopping_.store(true);
  base::MutexLock lock(mutex_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace tallyport::server::http
