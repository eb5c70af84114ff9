#pragma once

// The Cases view: creating a case, the case list, and the open case's reviews and
// publications; and its texts that depend on counts.

#include <cstddef>
#include <optional>
#include <string>

#include "gui/view.h"

namespace tallyport::gui {

struct CasesState;
struct DialogState;
struct Shell;
struct WorkState;
class Workspace;

// "{} case" for exactly one, "{} cases" otherwise.
std::string case_count_label(std::size_t cases);

class CasesView final : public View {
 public:
  CasesView(Shell& shell, Workspace& workspace, WorkState& work, CasesState& state,
            DialogState& dialogs);

 protected:
  void draw_content() override;

 private:
  void create_case_form();
  void create_case();
  void case_history_view(std::optional<std::string>& open_review,
                         std::optional<std::string>& open_snapshot);

  Shell& shell_;
  Workspace& workspace_;
  WorkState& work_;
  CasesState& state_;
  DialogState& dialogs_;
};

}  // namespace tallyport::gui
