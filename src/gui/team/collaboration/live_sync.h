#pragma once

// The one message a live sync thread sends back to the GUI thread: the generations it was
// started with, and either the failure text of the sync or the sync answer with, when the
// graph was fetched, the graph answer or the graph fetch's failure text.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.h"
#include "gui/channel.h"

namespace tallyport::gui {

struct SyncFailed {
  std::string text;
};

struct Synced {
  base::json::Value answer;
  // Absent when no graph request was made.
  std::optional<std::variant<base::json::Value, std::string>> graph;
};

struct SyncReply {
  std::uint64_t generation = 0;
  std::uint64_t graph_generation = 0;
  std::variant<SyncFailed, Synced> outcome;
};
using SyncChannel = Channel<SyncReply>;

}  // namespace tallyport::gui
