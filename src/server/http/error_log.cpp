/*
 * Formats an internal error as one line and writes it under a mutex; the line is finished before
 * the lock is taken, so threads wait only for the write and flush.
 */
#include "server/http/error_log.h"

#include <string>

#include "base/text.h"

namespace tallyport::server::http {

void InternalErrorLog::record(std::string_view operation_id, const api::ApiError& error) {
  if (error.status != 500) return;
  std::string line = "Tallyport team server: internal error in ";
  line += operation_id.empty() ? std::string_view("the request guard") : operation_id;
  line += ": ";
  line += error.cause ? std::string_view(*error.cause) : std::string_view("no cause recorded");
  line = base::terminal_text(line);
  // Added after the escaping, which would otherwise escape this line break too.
  line += '\n';
  base::MutexLock lock(mutex_);
  out_ << line << std::flush;
}

}  // namespace tallyport::server::http
