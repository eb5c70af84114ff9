#include "gui/team/team_view.h"

#include "gui/widgets.h"

namespace tallyport::gui {

void TeamView::draw_content() {
  plain_label("The team client is not available in this build yet.");
  if (!team_.status_text.empty()) plain_label(team_.status_text);
}

}  // namespace tallyport::gui
