#pragma once

#include <ostream>
#include <string_view>

#include "base/mutex.h"
#include "server/api/api_error.h"

namespace tallyport::server::http {

// The operator's record of the server's 500 answers, which say nothing of their cause: one
// line each on the server's error stream with the operation and the cause. Control
// characters are escaped, so a cause that holds a line break stays on its line.
class InternalErrorLog {
 public:
  explicit InternalErrorLog(std::ostream& out) : out_(out) {}
  // Any thread. Writes only for a 500; `operation_id` is empty before a route was chosen.
  void record(std::string_view operation_id, const api::ApiError& error);

 private:
  base::Mutex mutex_;
  std::ostream& out_ GUARDED_BY(mutex_);
};

}  // namespace tallyport::server::http
