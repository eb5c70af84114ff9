#pragma once

// The App's state for the export and publish dialogs, the keyboard shortcuts window, the
// Cases and Profiles views and the reputation window: what they keep between frames.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gui/channel.h"
#include "model/profile.h"
#include "model/reputation_report.h"

namespace tallyport::gui {

enum class ExportLayout { standard, profile_columns };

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

struct DialogState {
  bool shortcuts_open = false;
  // Export choices, kept for the life of the App.
  std::string export_format = "csv";
  bool export_kept_only = true;
  ExportLayout export_layout = ExportLayout::standard;
  // The Cases view's "Case name" field.
  std::string case_name;
  // The id of the active profile while it is one imported from a file and not yet saved.
  std::optional<std::string> imported_profile_id;
  // A profile waiting for the analyst to confirm that it replaces the stored one of its id.
  std::optional<model::Profile> profile_overwrite;
  ReputationState reputation;
};

}  // namespace tallyport::gui
