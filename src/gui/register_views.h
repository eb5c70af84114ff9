#pragma once

// The one place that lists the desktop's views: called once when the App is made.

namespace tallyport::gui {

struct CasesState;
struct DialogState;
struct ProfilesState;
struct Shell;
struct TeamState;
struct WorkbenchState;
struct WorkState;
class ProfileEditor;
class ViewRegistry;
class Walkthrough;
class Workbench;
class Workspace;

// What the views draw from and act on.
struct ViewParts {
  Shell& shell;
  Workspace& workspace;
  WorkState& work;
  Workbench& workbench;
  WorkbenchState& workbench_state;
  CasesState& cases;
  ProfilesState& profiles;
  ProfileEditor& profile_editor;
  DialogState& dialogs;
  TeamState& team;
  Walkthrough& walkthrough;
};

// Adds the Review, Cases, Profiles and Team views, in their tab order.
void register_views(ViewRegistry& registry, const ViewParts& parts);

}  // namespace tallyport::gui
