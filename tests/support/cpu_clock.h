#pragma once

#include <time.h>

#include <chrono>

namespace tallyport::testing {

// CPU time spent by the calling thread: a time bound on work that a loaded machine's
// scheduling cannot break.
inline std::chrono::nanoseconds thread_cpu_time() {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace tallyport::testing
