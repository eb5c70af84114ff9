#pragma once

// The Team tab's view: draws the tab from the team state, then carries out what was pressed.
// The desktop's keyboard shortcuts never apply in it.

#include <string>

#include "gui/team/chat/chat_view.h"
#include "gui/team/investigations/shared_investigations.h"
#include "gui/team/team_state.h"
#include "gui/team/team_tab.h"
#include "gui/view.h"

namespace tallyport::gui {

struct Shell;
struct WorkState;
class Walkthrough;

class TeamView final : public View {
 public:
  TeamView(Shell& shell, const WorkState& work, Walkthrough& walkthrough, TeamState& state);
  bool takes_shortcuts() const override { return false; }

  // The connect form's server address, kept for the life of the desktop.
  std::string& server_address() { return server_address_; }
  // What the chat of the Messages section keeps between frames.
  const ChatViewCache& chat_cache() const { return chat_; }
  ChatViewCache& chat_cache() { return chat_; }

 protected:
  void draw_content() override;

 private:
  Shell& shell_;
  const WorkState& work_;
  Walkthrough& walkthrough_;
  TeamState& team_;
  std::string server_address_;
  std::optional<SharedSaveConfirmation> confirm_shared_save_;
  ChatViewCache chat_;
  TeamTabShown shown_;
};

}  // namespace tallyport::gui
