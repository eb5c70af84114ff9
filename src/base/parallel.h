#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "base/executor.h"

namespace tallyport::base {

// Calls `f(i)` for every i below `count`, on the calling thread and as many of `executor`'s
// workers as there are runs of `grain` consecutive indices to take. Each call must touch only
// what belongs to its index. An exception thrown by a call (allocation failure) reaches the
// caller once every call has ended.
template <typename F>
void for_each_index(Executor& executor, std::size_t count, std::size_t grain, F&& f) {
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t threads =
      std::min<std::size_t>(executor.concurrency(), (count + grain - 1) / grain);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) f(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t begin = next.fetch_add(grain);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + grain);
      for (std::size_t i = begin; i < end; ++i) f(i);
    }
  };
  TaskGroup helpers(executor);
  for (std::size_t t = 1; t < threads; ++t) helpers.run(work);
  try {
    work();
  } catch (...) {
    // The helpers stop at the end of the indices: skip the rest, then wait for them.
    next.store(count);
    helpers.wait();
    throw;
  }
  helpers.wait();
}

}  // namespace tallyport::base
