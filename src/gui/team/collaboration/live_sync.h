#pragma once

// The one message a live sync thread sends back to the GUI thread: the generations it was
// started with, and either the failure of the sync or the sync answer with, when the graph was
// fetched, the graph answer or the graph fetch's failure.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.h"
#include "gui/channel.h"
#include "gui/team/http/team_failure.h"

namespace tallyport::gui {

struct SyncFailed {
  TeamFailure failure;
};

struct Synced {
  base::json::Value answer;
  // Absent when no graph request was made.
  std::optional<std::variant<base::json::Value, TeamFailure>> graph;
};

struct SyncReply {
  std::uint64_t generation = 0;
  std::uint64_t graph_generation = 0;
  std::variant<SyncFailed, Synced> outcome;
};
using SyncChannel = Channel<SyncReply>;

}  // namespace tallyport::gui
