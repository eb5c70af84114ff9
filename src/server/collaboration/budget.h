#pragma once

// How many collaboration requests one identity may make in a fixed one-minute window, in three
// classes, in memory inside the store. Every charge runs under the store lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/time.h"
#include "server/api/api_error.h"

namespace tallyport::server {

enum class BudgetClass : std::uint8_t {
  sync_and_history,  // 360 a window
  chat_write,        // 30: sending and editing messages
  graph,             // 60
};

inline constexpr std::size_t kBudgetIdentities = 2048;
inline constexpr std::chrono::seconds kBudgetWindow{60};

class CollaborationBudget {
 public:
  // Counts one request of `identity` in `kind`: 429 `rate_limited` when the class's allowance of
  // the window is used up (the refused request is not counted), 503 `collaboration_busy` when a
  // new identity finds the table full. Windows of 60 whole seconds or more are pruned first.
  api::ApiResult<void> charge(std::string_view identity, BudgetClass kind,
                              const base::MonotonicClock& clock);
  void prune(std::chrono::nanoseconds now);
  std::size_t identities() const { return windows_.size(); }

 private:
  struct Window {
    std::chrono::nanoseconds start{0};
    std::array<std::uint64_t, 3> counts{};
  };
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace tallyport::server
