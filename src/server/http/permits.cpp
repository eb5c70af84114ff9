/*
 * Keeps a count of held shares per account under one mutex: acquiring raises it unless the limit
 * is reached, and giving back lowers it and erases the entry at zero.
 */
#include "server/http/permits.h"

namespace tallyport::server::http {

std::optional<CallerShares::Share> CallerShares::try_acquire(std::string_view account_id) {
  std::string caller(account_id);
  base::MutexLock lock(mutex_);
  int& held = held_[caller];
  if (held >= per_caller_) return std::nullopt;
  ++held;
  return Share(shared_from_this(), std::move(caller));
}

void CallerShares::give_back(const std::string& caller) {
  base::MutexLock lock(mutex_);
  const auto found = held_.find(caller);
  if (found == held_.end()) return;
  if (--found->second <= 0) held_.erase(found);
}

}  // namespace tallyport::server::http
