#pragma once

// The reputation window: consented lookups of the current review's indicators on a worker,
// their advisory signals, the saved report and the evidence-cited brief.

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "enrichment/lookup_run.h"
#include "gui/browser.h"

namespace tallyport::gui {

class Frame;
struct ReputationState;
struct Shell;
struct WorkState;

class ReputationWindow {
 public:
  ReputationWindow(Shell& shell, const WorkState& work, ReputationState& state,
                   enrichment::LookupSettings lookups,
                   std::function<base::Status(const BrowserCommand&)> launch_browser)
      : shell_(shell),
        work_(work),
        state_(state),
        lookups_(std::move(lookups)),
        launch_browser_(std::move(launch_browser)) {}

  // Every frame: the lookup worker's message, once it has sent it.
  void poll(Frame& frame);
  // While its flag is set.
  void draw();
  // Copies the evidence-cited brief of the current review to the clipboard; the failure's
  // text when there is none to copy.
  std::optional<std::string> copy_agent_brief();

 private:
  void check_reputation_panel();

  Shell& shell_;
  const WorkState& work_;
  ReputationState& state_;
  enrichment::LookupSettings lookups_;
  std::function<base::Status(const BrowserCommand&)> launch_browser_;
};

}  // namespace tallyport::gui
