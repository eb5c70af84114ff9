#pragma once

// The Cases view's state: the store's case list, read at start and after every write.

#include <vector>

#include "model/results.h"

namespace tallyport::gui {

struct CasesState {
  std::vector<model::CaseSummary> cases;
};

}  // namespace tallyport::gui
