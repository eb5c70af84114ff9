#pragma once

// The Review view: the filter bar and the bars above the indicator table, the table with its
// header and rows, the inspector in the side panel, the empty state while no review is open,
// and the view's keys.

#include <cstddef>
#include <optional>
#include <span>

#include "gui/view.h"
#include "gui/workbench/indicator_rows.h"
#include "model/review.h"

namespace tallyport::gui {

struct DialogState;
struct Shell;
struct WorkbenchState;
struct WorkState;
class Workbench;
class Workspace;

class WorkbenchView final : public View {
 public:
  WorkbenchView(Shell& shell, Workspace& workspace, Workbench& workbench, WorkState& work,
                WorkbenchState& state, DialogState& dialogs);

  void handle_keys() override;

 protected:
  void draw_content() override;
  std::optional<SidePanel> side_panel() override;
  void draw_side_panel_content() override;

 private:
  void indicator_table();
  void table_header(const ColumnWidths& widths);
  void table_rows(const ColumnWidths& widths);
  void indicator_row(std::size_t display, std::span<const float> widths, float row_width);
  void filter_bar(bool narrow);
  void profile_bar();
  void review_buttons();
  void snapshot_compare_panel();
  void indicator_inspector();
  void evidence_list(const model::Indicator& indicator);
  void empty_state();

  Shell& shell_;
  Workspace& workspace_;
  Workbench& workbench_;
  WorkState& work_;
  WorkbenchState& state_;
  DialogState& dialogs_;
};

}  // namespace tallyport::gui
