#pragma once

// The window's frame around the central view: the top panel with the menu bar, the view tabs
// and the title of the current work, and the bottom panel with the status strip.

#include <imgui.h>

#include <string>

#include "gui/frame.h"

namespace tallyport::gui {

struct DialogState;
struct Shell;
struct WorkbenchState;
struct WorkState;
class ReputationWindow;
class ViewRegistry;
class Walkthrough;
class Workbench;
class Workspace;
namespace updates {
class UpdateCheck;
}  // namespace updates

// What the menus and tabs act on.
struct ChromeParts {
  Shell& shell;
  Workspace& workspace;
  WorkState& work;
  Workbench& workbench;
  WorkbenchState& workbench_state;
  DialogState& dialogs;
  ReputationWindow& reputation;
  Walkthrough& walkthrough;
  updates::UpdateCheck& updates;
  const ViewRegistry& views;
};

class Chrome {
 public:
  explicit Chrome(ChromeParts parts) : parts_(parts) {}
  // The menu bar's icon, once the texture exists.
  void set_icon(ImTextureID icon) { icon_ = icon; }

  // The top panel, at the frame's time `now`.
  void top_panel(Clock::time_point now);
  void bottom_panel();
  // The height both panels took in the last frame, in screen points.
  float top_height() const { return top_height_; }
  float bottom_height() const { return bottom_height_; }

  // The title of the current work as the view tabs show it.
  std::string work_title() const;
  // The counts line of the status strip.
  std::string status_counts() const;

 private:
  void menu_bar(Clock::time_point now);
  void file_menu(bool ready, bool has_review);
  void review_menu(bool ready, bool has_review);
  void intelligence_menu(bool has_review);
  void view_menu(bool has_review);
  void help_menu(Clock::time_point now);
  void view_tabs();
  void status_strip();

  ChromeParts parts_;
  ImTextureID icon_ = nullptr;
  float top_height_ = 0.0f;
  float bottom_height_ = 0.0f;
};

}  // namespace tallyport::gui
