#pragma once

// The reputation window's state: the lookup run under way, its last report or failure, and
// the analyst's choices.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "gui/channel.h"
#include "model/reputation_report.h"

namespace tallyport::gui {

// The lookup worker's one message: the report, or the failure's own message.
using ReputationMessage = std::variant<model::ReputationReport, std::string>;
using ReputationChannel = Channel<ReputationMessage>;

inline constexpr std::uint64_t kDefaultMaxLookups = 25;

struct ReputationState {
  std::optional<ReputationChannel::Receiver> receiver;  // while a run is under way
  std::optional<model::ReputationReport> report;
  std::optional<std::string> error_text;
  std::uint64_t max_lookups = kDefaultMaxLookups;
  bool window_open = false;
  bool consent = false;  // never kept beyond this run of the program
};

}  // namespace tallyport::gui
