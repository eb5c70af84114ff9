#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace tallyport::base {

// Calls `f(i)` for every i below `count`, on as many threads as the machine has, taking
// `grain` consecutive indices at a time. Each call must touch only what belongs to its index.
// An exception thrown by a call (allocation failure) reaches the caller once all threads end.
template <typename F>
void for_each_index(std::size_t count, std::size_t grain, F&& f) {
  grain = std::max<std::size_t>(grain, 1);
  const std::size_t threads = std::min<std::size_t>(
      std::max(1u, std::thread::hardware_concurrency()), (count + grain - 1) / grain);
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
  std::vector<std::future<void>> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.push_back(std::async(std::launch::async, work));
  work();
  for (auto& helper : helpers) helper.get();
}

}  // namespace tallyport::base
