#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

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

// Empties `items`, taking its elements apart on the calling thread and `executor`'s workers: a
// list of a hundred thousand records, each holding texts and lists of its own, is otherwise a
// fifth of a second of frees on one thread.
template <typename T>
void destroy_in_parallel(std::vector<T>& items, Executor& executor) {
  for_each_index(executor, items.size(), 1024, [&items](std::size_t i) {
    T gone = std::move(items[i]);
    (void)gone;
  });
  items.clear();
  items.shrink_to_fit();
}

}  // namespace tallyport::base
