#pragma once

// What the review workbench keeps between frames: the table's selection, focus, filters and
// rows, the inspector, the comparison with a baseline review and the two review windows.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "gui/workbench/indicator_rows.h"
#include "model/enums.h"
#include "model/results.h"
#include "model/review.h"

namespace tallyport::gui {

struct WorkbenchState {
  // The table.
  CheckedRows checked;
  std::optional<std::string> focused;
  std::string reason_text;
  std::string search_text;
  std::optional<model::IndicatorKind> type_filter;
  std::optional<model::DecisionState> decision_filter;
  // Bumped by every change that the visible rows depend on beyond their cache key.
  std::uint64_t change_counter = 0;
  std::optional<int> scroll_request;
  IndicatorRows rows;
  bool focus_search = false;  // the filter bar focuses its search field in the next frame

  // The inspector.
  bool inspector_visible = true;
  float inspector_width = 336.0f;
  std::size_t evidence_page = 0;
  // The personal history result: the indicator id and the shown text.
  std::optional<std::pair<std::string, std::string>> personal_history;

  // The comparison with a baseline review of the open case.
  std::string baseline_id;
  std::optional<model::ReviewDiff> comparison;
  std::optional<model::Review> comparison_baseline;

  // The import issues and compare windows, and what they remember for this run.
  bool issues_open = false;
  bool compare_open = false;
  std::map<std::string, std::size_t> issue_selection;
  std::optional<int> compare_category;

  RowFocus focus() { return RowFocus{focused, reason_text, evidence_page}; }
};

}  // namespace tallyport::gui
