#pragma once

#include <cstddef>
#include <latch>

#include "base/executor.h"

namespace tallyport::testing {

// The executor of a test binary, with as many workers as the programs have, made at first use.
inline base::Executor& test_executor() {
  static base::Executor executor(base::Executor::machine_workers());
  return executor;
}

// Keeps every worker of an executor busy until it is destroyed, so that work handed out in the
// meantime is done by the threads that wait for it.
class BusyWorkers {
 public:
  explicit BusyWorkers(base::Executor& executor)
      : held_(static_cast<std::ptrdiff_t>(executor.workers())), holding_(executor) {
    for (std::size_t i = 0; i < executor.workers(); ++i) {
      holding_.run([this] {
        held_.count_down();
        release_.wait();
      });
    }
    held_.wait();
  }
  ~BusyWorkers() {
    release_.count_down();
    holding_.wait();
  }
  BusyWorkers(const BusyWorkers&) = delete;
  BusyWorkers& operator=(const BusyWorkers&) = delete;

 private:
  std::latch held_;
  std::latch release_{1};
  base::TaskGroup holding_;
};

}  // namespace tallyport::testing
