/*
 * Builds the desktop's views and hands each one to the registry, which receives it as a
 * `unique_ptr`. The order of the `add` calls is the tab order, so moving a call moves a tab. Each
 * constructor gets only the parts its view works with, all taken from `ViewParts`.
 */
#include "gui/register_views.h"

#include <memory>

#include "gui/shell.h"
#include "gui/team/team_view.h"
#include "gui/view.h"
#include "gui/views/cases_view.h"
#include "gui/views/profiles_view.h"
#include "gui/workbench/workbench_view.h"

namespace tallyport::gui {

void register_views(ViewRegistry& registry, const ViewParts& parts) {
  registry.add(std::make_unique<WorkbenchView>(parts.shell, parts.workspace, parts.workbench,
                                               parts.work, parts.workbench_state, parts.dialogs));
  registry.add(std::make_unique<CasesView>(parts.shell, parts.workspace, parts.work, parts.cases,
                                           parts.dialogs));
  registry.add(std::make_unique<ProfilesView>(parts.shell, parts.work, parts.profiles,
                                              parts.profile_editor));
  registry.add(std::make_unique<TeamView>(parts.shell, parts.work, parts.walkthrough, parts.team));
}

}  // namespace tallyport::gui
