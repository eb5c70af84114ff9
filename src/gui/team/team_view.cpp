/*
 * Connects the Team tab to the desktop, once per frame. draw_content reduces the local work to a
 * few facts, lets team_tab draw and collect the presses, and hands these to apply_team_tab with
 * callbacks for the browser, the clipboard and the walkthrough. The address field and the save
 * confirmation belong to the view, so they outlast the frame and both passes see the same values.
 */
#include "gui/team/team_view.h"

#include <imgui.h>

#include "gui/browser.h"
#include "gui/shell.h"
#include "gui/team/team_tab.h"
#include "gui/walkthrough.h"
#include "gui/work_state.h"

namespace tallyport::gui {

TeamView::TeamView(Shell& shell, const WorkState& work, Walkthrough& walkthrough, TeamState& state)
    : View(ViewId::team, "Team", ViewFrame{ImVec2(12.0f, 10.0f)}),
      shell_(shell),
      work_(work),
      walkthrough_(walkthrough),
      team_(state),
      server_address_(kDefaultServerAddress) {}

void TeamView::draw_content() {
  // Local work is clean when nothing is unsaved and the store is at hand with no worker on it.
  const bool local_clean = !work_.unsaved && work_.store.has_value() && !work_.loader_running() &&
                           !work_.analysis_running();
  // The workbench review the shared investigation bar offers to share.
  WorkbenchFacts workbench;
  // Points into work_ and is null without a review, so these facts must not be kept beyond the
  // frame.
  workbench.review = work_.review ? &*work_.review : nullptr;
  workbench.unsaved = work_.unsaved;
  workbench.snapshot_open = work_.viewed_snapshot.has_value();
  workbench.store_at_hand = work_.store.has_value();
  workbench.worker_running = work_.loader_running() || work_.analysis_running();
  const TeamTabInput input =
      team_tab(team_, TeamTabContext{shell_.fonts, shell_.scale, server_address_, local_clean,
                                     workbench, confirm_shared_save_, chat_, shown_});
  // The first four members are references and have to be bound here, in the order of their
  // declaration.
  TeamTabEffects effects{*shell_.file_dialogs, server_address_, workbench, confirm_shared_save_};
  effects.open_walkthrough = [this] { walkthrough_.open_team_steps(); };
  effects.open_in_browser = [this](const std::string& url) -> std::optional<std::string> {
    // The message returned here ends up in the tab's status line.
    if (auto opened = shell_.browsers->open(url); !opened) return opened.error().message();
    return std::nullopt;
  };
  effects.set_clipboard = [](const std::string& text) { ImGui::SetClipboardText(text.c_str()); };
  effects.clock = shell_.clock;
  effects.validation = shell_.validation;
  apply_team_tab(team_, input, effects);
}

}  // namespace tallyport::gui
