#pragma once

// The profiles the desktop offers: the store's list, read at start and after every write, and
// where the active profile came from while it is one imported from a file and not yet saved.

#include <optional>
#include <string>
#include <vector>

#include "model/profile.h"

namespace tallyport::gui {

struct ProfilesState {
  std::vector<model::Profile> profiles;
  // The id of the active profile while it is one imported from a file and not yet saved.
  std::optional<std::string> imported_profile_id;
};

}  // namespace tallyport::gui
