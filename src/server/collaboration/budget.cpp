/*
 * Counts requests per identity and class in fixed windows that begin with an identity's first
 * charge, not on the clock's minute. A charge drops expired windows, finds or opens the caller's
 * window, then checks its counter against the allowance. The three classes share one window start,
 * so their counters expire together.
 */
#include "server/collaboration/budget.h"

namespace tallyport::server {

namespace {

// Indexed by the numeric value of `BudgetClass`, so the order must follow the enum.
constexpr std::array<std::uint64_t, 3> kAllowance = {360, 30, 60};

// Elapsed time counts in whole seconds: a window 59.9 seconds old is still open.
bool window_expired(std::chrono::nanoseconds start, std::chrono::nanoseconds now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - start) >= kBudgetWindow;
}

}  // namespace

void CollaborationBudget::prune(std::chrono::nanoseconds now) {
  std::erase_if(windows_,
                [now](const auto& entry) { return window_expired(entry.second.start, now); });
}

api::ApiResult<void> CollaborationBudget::charge(std::string_view identity, BudgetClass kind,
                                                 const base::MonotonicClock& clock) {
  const std::chrono::nanoseconds now = clock.now();
  // Pruning before the lookup means a window found below is still open, and expired identities
  // give up their places before the size check.
  prune(now);
  auto found = windows_.find(std::string(identity));
  if (found == windows_.end()) {
    if (windows_.size() >= kBudgetIdentities) {
      return api::ApiError{503, "collaboration_busy",
                           "The collaboration request budget is busy. Retry shortly."};
    }
    found = windows_.emplace(std::string(identity), Window{now, {}}).first;
  }
  const auto index = static_cast<std::size_t>(kind);
  std::uint64_t& count = found->second.counts[index];
  // With an allowance of 30, counts 0 to 29 pass and the 31st request is refused.
  if (count >= kAllowance[index]) {
    return api::ApiError{
        429, "rate_limited",
        "Too many collaboration requests. Retry after the current one-minute window."};
  }
  ++count;
  return {};
}

}  // namespace tallyport::server
