/*
 * Holds one process-wide flag that a pool reads when it is constructed, so a change reaches only
 * pools made afterwards.
 */
#include "model/shared_text_pool.h"

#include <atomic>

namespace tallyport::model {
namespace {

std::atomic<bool> skip_recent{false};

}  // namespace

bool shared_text_pools_skip_recent_for_testing() {
  return skip_recent.load(std::memory_order_relaxed);
}

void shared_text_pools_skip_recent_for_testing(bool skip) {
  skip_recent.store(skip, std::memory_order_relaxed);
}

}  // namespace tallyport::model
