#pragma once

// The drafts of the publication step (publication_step.h): the note, the confirmation tick, and
// the rejection being written for a publication request.

#include <string>

#include "gui/focus/form_opening.h"

namespace tallyport::gui {

struct PublicationState {
  std::string note;
  bool confirmed = false;
  std::string rejection_request_id;
  std::string rejection_reason;
  // The rejection form has just been opened: its reason field takes the keyboard.
  Opening rejection_opening;
};

}  // namespace tallyport::gui
